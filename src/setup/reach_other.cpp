// ReceiverOnThisComputer where no table of bound sockets is read (macOS): not known, so
// the server sends as it would to a remote console.
#include "setup/reach.h"

namespace tessaly::setup {

Receiver ReceiverOnThisComputer(const std::string&, int) { return Receiver::kUnknown; }

}  // namespace tessaly::setup
