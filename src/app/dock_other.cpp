// Desktops other than macOS have no Dock to stay out of.
namespace tessaly::app {
void keepOutOfDock() {}
}  // namespace tessaly::app
