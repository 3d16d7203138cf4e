// PluginFingerprint through libcrypto's SHA-256.
#include <openssl/evp.h>

#include "core/text.h"
#include "install/install.h"

namespace tessaly::install {

std::string PluginFingerprint(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(script.data(), script.size(), digest, &len, EVP_sha256(), nullptr) != 1 ||
      len < 4) {
    return std::string();  // only when libcrypto itself is broken
  }
  return core::Hex({digest, 4});
}

}  // namespace tessaly::install
