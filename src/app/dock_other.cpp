// Desktops other than macOS have no Dock to stay out of.
#include "app/platform.h"

namespace tessaly::app {
void keepOutOfDock() {}
}  // namespace tessaly::app
