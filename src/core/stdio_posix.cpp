#include "core/stdio.h"

namespace tessaly::core {

void BinaryStdio() {}  // POSIX streams never translate line ends

}  // namespace tessaly::core
