// PluginFingerprint through libcrypto's SHA-256.
#include <openssl/evp.h>

#include "install/install.h"

namespace tessaly::install {

std::string PluginFingerprint(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr) != 1 ||
      len < 4) {
    return std::string();  // only when libcrypto itself is broken
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

}  // namespace tessaly::install
