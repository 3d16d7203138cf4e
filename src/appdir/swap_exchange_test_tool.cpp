// The swap tests' stand-in for `tessaly --swap-exchange <a> <b>`: their apps are scripts, so the
// replacement script is pointed at this program, which runs the same code.
#include <iostream>
#include <string>
#include <vector>

#include "appdir/appdir.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != tessaly::appdir::kSwapExchangeFlag) {
    std::cerr << "usage: " << argv[0] << " " << tessaly::appdir::kSwapExchangeFlag << " <a> <b>\n";
    return 2;
  }
  return tessaly::appdir::RunSwapExchange(std::vector<std::string>(argv + 2, argv + argc),
                                          std::cerr);
}
