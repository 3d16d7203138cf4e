/*
 * Sets descriptors 0, 1 and 2 to binary, ignoring any failure.
 */
#include <fcntl.h>
#include <io.h>

#include "core/stdio.h"

namespace tessaly::core {

void BinaryStdio() {
  ::_setmode(0, _O_BINARY);
  ::_setmode(1, _O_BINARY);
  ::_setmode(2, _O_BINARY);
}

}  // namespace tessaly::core
