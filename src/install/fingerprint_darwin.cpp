// PluginFingerprint through CommonCrypto's SHA-256 (part of libSystem on macOS).
#include <CommonCrypto/CommonDigest.h>

#include "install/install.h"

namespace tessaly::install {

std::string PluginFingerprint(std::string_view script) {
  unsigned char digest[CC_SHA256_DIGEST_LENGTH];
  CC_SHA256(script.data(), static_cast<CC_LONG>(script.size()), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace tessaly::install
