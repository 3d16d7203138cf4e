// macOS: half a second after start, the accessory activation policy (no Dock icon, no
// application menu), set on the main dispatch queue.
#include <dispatch/dispatch.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include "app/platform.h"

namespace tessaly::app {
void keepOutOfDock() {
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, 500 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                   nullptr, [](void*) {
                     id app = reinterpret_cast<id (*)(Class, SEL)>(objc_msgSend)(
                         objc_getClass("NSApplication"), sel_registerName("sharedApplication"));
                     reinterpret_cast<void (*)(id, SEL, long)>(objc_msgSend)(
                         app, sel_registerName("setActivationPolicy:"), 1);
                   });
}
}  // namespace tessaly::app
