// PluginFingerprint through core's own SHA-256.
#include "core/sha256.h"
#include "setup/install.h"

namespace tessaly::setup {

std::string PluginFingerprint(std::string_view script) {
  return core::Hex({core::sha256(script).data(), 4});
}

}  // namespace tessaly::setup
