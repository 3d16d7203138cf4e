// Checks of a downloaded release archive before any of it is unpacked: its SHA-256 digest against
// the manifest's, and its detached Ed25519 signature against the public key this build trusts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly::update {

// An incremental SHA-256. Not copyable; one object per stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Add(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Compares a computed digest (lower-case hex) with the manifest's: the expected text has its
// surrounding white space removed and letter case is ignored. Fails with "update has no SHA-256
// digest; refusing to install it" when expected is empty (or only white space), and with
// "checksum mismatch: got <computed>, want <expected as given>" when they differ.
[[nodiscard]] core::Status CheckDigest(std::string_view computed, std::string_view expected);

// Strict base64 (standard alphabet, padding required, white space around the text ignored);
// nothing when text is not such.
std::optional<std::string> DecodeBase64(std::string_view text);

// Verifies that signatureBase64 is an Ed25519 signature of the whole file at archive made with the
// private half of publicKeyBase64 (base64 of the raw 32-byte public key). Errors:
//   "this build has no update signing key; it cannot install updates" (empty key),
//   "update signing key of this build is invalid" (not 32 bytes of base64),
//   "update is not signed; refusing to install it" (empty signature),
//   "update signature is malformed" (not base64 of 64 bytes),
//   "update signature does not match the archive: refusing to install it" (wrong key, altered
//   archive), or the file's read error.
[[nodiscard]] core::Status VerifySignature(const std::filesystem::path& archive,
                                           std::string_view signatureBase64,
                                           std::string_view publicKeyBase64);

}  // namespace tessaly::update
