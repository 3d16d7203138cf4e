// PluginFingerprint through CommonCrypto's SHA-256 (part of libSystem on macOS).
#include <CommonCrypto/CommonDigest.h>

#include "core/text.h"
#include "setup/install.h"

namespace tessaly::setup {

std::string PluginFingerprint(std::string_view script) {
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  CC_SHA256(script.data(), static_cast<CC_LONG>(script.size()), digest);
  return core::Hex({digest, 4});
}

}  // namespace tessaly::setup
