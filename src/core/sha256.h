#pragma once
// SHA-256 (FIPS 180-4) in portable C++: the plugin's fingerprint on Linux, where the static musl
// server has no digest library of the system to call. Byte strings in, the 32-byte digest out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaly::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `data`, fed in any number of pieces; `digest()` ends the object's use.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view data);
  Sha256Digest digest();

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes fed so far
};

// The digest of `data` in one call.
Sha256Digest sha256(std::string_view data);

}  // namespace tessaly::core
