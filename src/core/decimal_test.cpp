/*
 * Reads a table of texts with both std::from_chars and internal::StrtodFromChars and requires the
 * same outcome. No results are written down: the standard library is the reference, so the test
 * needs one whose std::from_chars reads doubles.
 */
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace tessaly::core {
namespace {

#if !defined(_WIN32)  // Windows has no strtod_l, and no use for the reader

// The strtod-based reader that the macOS build uses must read every text exactly as
// std::from_chars does here: the same stop, the same error and the same bits.
TEST(DecimalTest, StrtodReaderMatchesFromChars) {
  // Many rows stop early: "1e+" after the 1, "0x10" after the 0, "infinit" after "inf".
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and so tests rounding. 4.9e-324 is
  // subnormal but fits, while 1e-400 is out of range.
  const std::string texts[] = {"0",
                               "-0",
                               "42",
                               "-1.5",
                               "1e3",
                               "1E-3",
                               ".5",
                               "5.",
                               "-.25",
                               "007.50",
                               "1e",
                               "1e+",
                               "1e+2x",
                               "1.5abc",
                               "1,5",
                               "",
                               "-",
                               "--1",
                               "+1",
                               " 1",
                               "\t1",
                               ".",
                               "-.",
                               "e5",
                               "0x10",
                               "-0X1p3",
                               "0x",
                               "inf",
                               "-INF",
                               "Infinity",
                               "infinit",
                               "nan",
                               "NaN(abc)",
                               "nan(",
                               "-nan",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "4.9e-324",
                               "2.2250738585072014e-308",
                               "0.1",
                               "9007199254740993",
                               "123456789012345678901234567890",
                               "1e-5000",
                               "0e999999"};
  for (const std::string& text : texts) {
    // The trace adds the text to each failure in this pass of the loop.
    SCOPED_TRACE("text \"" + text + "\"");
    const char* first = text.data();
    const char* last = first + text.size();
    double want = 7.0, got = 7.0;  // a marker: failures must leave it
    const auto w = std::from_chars(first, last, want);
    const auto g = internal::StrtodFromChars(first, last, got);
    EXPECT_EQ(g.ec, w.ec);
    // Offsets print as numbers, where a const char* would be printed as text.
    EXPECT_EQ(g.ptr - first, w.ptr - first);
    // NaN never equals itself and its payload bits may differ, so only the sign is compared.
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got));
      EXPECT_EQ(std::signbit(got), std::signbit(want));
    } else {
      // Comparing bits tells -0 from 0, which == would not; after an error both still hold 7.0.
      EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want))
          << got << " vs " << want;
    }
  }
}

#endif

}  // namespace
}  // namespace tessaly::core
