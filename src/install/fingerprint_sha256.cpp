// PluginFingerprint through core's own SHA-256.
#include "core/sha256.h"
#include "install/install.h"

namespace tessaly::install {

std::string PluginFingerprint(std::string_view script) {
  const Sha256Digest digest = sha256(script);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Only the first four digest bytes are used, high nibble first: 0x3a becomes "3a", so the result
  // is eight lowercase hex characters.
  for (int i = 0; i < 4; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace tessaly::install
