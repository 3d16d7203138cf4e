// PluginFingerprint through Windows CNG's SHA-256 (BCryptHash).
// <windows.h> first: the header after it needs its types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "core/text.h"
#include "setup/install.h"

namespace tessaly::setup {

std::string PluginFingerprint(std::string_view script) {
  unsigned char digest[32];
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return std::string();  // only when CNG itself is broken
  }
  const NTSTATUS st =
      ::BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(script.data())),
                   static_cast<ULONG>(script.size()), digest, sizeof digest);
  ::BCryptCloseAlgorithmProvider(alg, 0);
  if (!BCRYPT_SUCCESS(st)) return std::string();
  return core::Hex({digest, 4});
}

}  // namespace tessaly::setup
