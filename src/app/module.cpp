// The module's entry (module.h): the only symbol libtessaly-app.so exports.
#include "app/module.h"

#include <exception>
#include <iostream>

#include "app/app.h"

extern "C" __attribute__((visibility("default"))) int tessaly_app_main_v1(
    const TessalyAppHost* host) {
  // An exception must not cross the C interface into the executable, so both handlers print a
  // message and fall through to status 1.
  try {
    return tessaly::app::Run(host->argc, host->argv, host->version);
  } catch (const std::exception& e) {
    std::cerr << "TessaLY stopped: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "TessaLY stopped: unknown error\n";
  }
  return 1;
}
