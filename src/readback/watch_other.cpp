// Platforms without a supported file-change notifier: NewWatcher always fails, and the read-back
// bridge then works by polling alone, which it does on every platform anyway.
#include "readback/watch.h"

namespace tessaly::readback {

core::Result<std::unique_ptr<Watcher>> NewWatcher() {
  return core::Fail("file-change notifier not available on this platform");
}

}  // namespace tessaly::readback
