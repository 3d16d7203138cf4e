// Splits a fuzz input into typed parts, byte for byte as libFuzzer's FuzzedDataProvider does for
// the calls below, so that one input means the same to a target whether libFuzzer (clang) or the
// smoke driver (g++, which has no FuzzedDataProvider) runs it, and the seeds of make_corpus.py
// keep their layout: texts from the front, numbers from the back, the rest in between.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

namespace tessaly::fuzz {

class DataProvider {
 public:
  DataProvider(const uint8_t* data, size_t size) : data_(data), left_(size) {}

  // A text of at most maxLength bytes from the front: a backslash followed by another byte ends
  // it (both are consumed), two backslashes are one; the input's end ends it too.
  std::string ConsumeRandomLengthString(size_t maxLength) {
    std::string out;
    for (size_t i = 0; i < maxLength && left_ != 0; ++i) {
      char next = static_cast<char>(data_[0]);
      advance(1);
      if (next == '\\' && left_ != 0) {
        next = static_cast<char>(data_[0]);
        advance(1);
        if (next != '\\') break;
      }
      out += next;
    }
    return out;
  }

  // A number in [min, max] from the back, the last byte first, taking only as many bytes as the
  // range needs (and those left); min when none are left. Aborts when min > max.
  template <typename T>
  T ConsumeIntegralInRange(T min, T max) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(uint64_t));
    if (min > max) std::abort();
    const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
    uint64_t result = 0;
    for (size_t bits = 0; bits < sizeof(T) * CHAR_BIT && (range >> bits) > 0 && left_ != 0;
         bits += CHAR_BIT) {
      --left_;
      result = (result << CHAR_BIT) | data_[left_];
    }
    if (range != std::numeric_limits<uint64_t>::max()) result %= range + 1;
    return static_cast<T>(static_cast<uint64_t>(min) + result);
  }

  template <typename T>
  T ConsumeIntegral() {
    return ConsumeIntegralInRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
  }

  // Every byte not consumed yet.
  std::string ConsumeRemainingBytesAsString() {
    std::string out(reinterpret_cast<const char*>(data_), left_);
    advance(left_);
    return out;
  }

 private:
  void advance(size_t n) {
    data_ += n;
    left_ -= n;
  }

  const uint8_t* data_;
  size_t left_;
};

}  // namespace tessaly::fuzz
