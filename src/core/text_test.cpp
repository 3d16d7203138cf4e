/*
 * Checks the text forms of numbers, JSON values, quoted strings, times and raw bytes, along with
 * errno messages and setting words. Most tests walk a local table of inputs and wanted results and
 * print the row's text when one fails. Numbers, times and hex digits are also read back, so that a
 * form which looks right but loses information fails too. The time test depends on the
 * process-wide TZ variable, so its fixture saves that variable first and puts it back afterwards.
 */
#include "core/text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "core/env.h"
#include "core/files.h"
#include "core/number_form.h"
#include "core/result.h"
#include "core/sys.h"

namespace tessaly::core {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// One value with its wanted text in each of the three forms. They part ways at large and small
// magnitudes and for NaN and the infinities, which JSON cannot express and which become null
// there.
struct NumberCase {
  double v;
  std::string def;    // FormatNumber
  std::string json;   // FormatJSONNumber
  std::string plain;  // FormatPlainNumber
};

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberForms, Table) {
  // Rows sit on both sides of each switch of form: 999999 has decimal exponent 5 and stays plain,
  // 1e6 has 6 and becomes 1e+06, while JSON holds out until 1e21. 9007199254740993 is 2^53 + 1,
  // which no double can hold, so the literal itself already rounds to ...992. 5e-324 is the
  // smallest positive double, and its plain form needs 323 zeros between the point and the 5.
  const NumberCase cases[] = {
      {50, "50", "50", "50"},
      {45.5, "45.5", "45.5", "45.5"},
      {0.25, "0.25", "0.25", "0.25"},
      {100000, "100000", "100000", "100000"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {1e6, "1e+06", "1000000", "1000000"},
      {1.5e7, "1.5e+07", "15000000", "15000000"},
      {1e-5, "1e-05", "0.00001", "0.00001"},
      {2.5e-5, "2.5e-05", "0.000025", "0.000025"},
      {999999, "999999", "999999", "999999"},
      {1234567, "1.234567e+06", "1234567", "1234567"},
      {-7, "-7", "-7", "-7"},
      {123456789012345, "1.23456789012345e+14", "123456789012345", "123456789012345"},
      {1e15, "1e+15", "1000000000000000", "1000000000000000"},
      {9007199254740993.0, "9.007199254740992e+15", "9007199254740992", "9007199254740992"},
      {0.00012345, "0.00012345", "0.00012345", "0.00012345"},
      {0, "0", "0", "0"},
      {-0.0, "-0", "-0", "-0"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {-0.25, "-0.25", "-0.25", "-0.25"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {1e-6, "1e-06", "0.000001", "0.000001"},
      {1e-7, "1e-07", "1e-07", "0.0000001"},
      {-1.5e-9, "-1.5e-09", "-1.5e-09", "-0.0000000015"},
      {1e20, "1e+20", "100000000000000000000", "100000000000000000000"},
      {9.999999999999999e20, "9.999999999999999e+20", "999999999999999900000",
       "999999999999999900000"},
      {1e21, "1e+21", "1e+21", "1000000000000000000000"},
      {1.5e300, "1.5e+300", "1.5e+300", "15" + std::string(299, '0')},
      {5e-324, "5e-324", "5e-324", "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308",
       "17976931348623157" + std::string(292, '0')},
      {std::nan(""), "NaN", "null", "NaN"},
      {kInf, "+Inf", "null", "+Inf"},
      {-kInf, "-Inf", "null", "-Inf"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the three checks below do not say which value they
    // were given.
    SCOPED_TRACE(c.def);
    EXPECT_EQ(FormatNumber(c.v), c.def);
    EXPECT_EQ(FormatJSONNumber(c.v), c.json);
    EXPECT_EQ(FormatPlainNumber(c.v), c.plain);
  }
}

// Every form reads back as the same double, whatever the bit pattern.
TEST(NumberForms, RoundTripRandomDoubles) {
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(20250131);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    // Random bits taken as a double reach every exponent, which a uniform distribution over a
    // range would hardly do. The even rounds keep this value.
    std::memcpy(&v, &bits, sizeof v);
    // Every other value is whole (the integer fast path), at any magnitude up to 2^63.
    if (i % 2 == 1) v = std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(i % 60));
    // Rounds with i % 4 == 1 are cut to whole numbers, negative when i % 8 == 1; those with i % 4
    // == 3 keep their fraction. At i = 57 the scaled value is below 2^-4, so it is cut to 0 and
    // the sign makes it -0.
    if (i % 4 == 1) v = std::trunc(v) * (i % 8 == 1 ? -1 : 1);
    // NaN compares unequal even to itself, and the JSON form of an infinity is null, so neither
    // can be read back as a number.
    if (!std::isfinite(v)) continue;
    for (const std::string& s : {FormatNumber(v), FormatJSONNumber(v), FormatPlainNumber(v)}) {
      ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    }
    // The fast paths agree with the digit-by-digit forms.
    const Digits d = ShortestDigits(v);
    // Both layouts are built from the same digits; the checks below then choose the one that each
    // form's limits call for.
    std::string plain, expo;
    AppendPlain(plain, d);
    AppendExponent(expo, d);
    ASSERT_EQ(FormatPlainNumber(v), plain);
    // The default form goes by the decimal exponent of the first digit: 0.0001 has -4 and stays
    // plain, 0.00001 has -5 and does not.
    ASSERT_EQ(FormatNumber(v), d.exponent < -4 || d.exponent > 5 ? expo : plain);
    const double a = std::fabs(v);
    // The JSON limits go by magnitude. Zero needs its own test because it is below 1e-6 and yet is
    // written plain.
    ASSERT_EQ(FormatJSONNumber(v), a != 0 && (a < 1e-6 || a >= 1e21) ? expo : plain);
  }
}

TEST(DefaultText, Values) {
  // 1000000 is stored as an integer but must still read 1e+06, like the double of that value. In
  // the last row the keys change places because nlohmann keeps object members sorted by key.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {"a \"b\" <c>", "a \"b\" <c>"},
      {201, "201"},
      {-7, "-7"},
      {1000000, "1e+06"},
      {2.5, "2.5"},
      {true, "true"},
      {false, "false"},
      {nullptr, "<nil>"},
      {nlohmann::json::parse(R"([1,"a",null])"), R"([1,"a",null])"},
      {nlohmann::json::parse(R"({"b":1,"a":{}})"), R"({"a":{},"b":1})"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(DefaultText(v), want) << v.dump();
}

TEST(Quote, Table) {
  // The control row gives its length because it starts with a zero byte, which would otherwise end
  // the string at once. A genuine U+FFFD must pass unchanged, while bytes that merely fail to
  // decode are shown one by one. The overlong pair C0 AF would come out as a slash if decoded
  // carelessly.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"Plugin \"Tessaly\"", R"("Plugin \"Tessaly\"")"},
      {"C:\\path", R"("C:\\path")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"a\xffz", R"("a\xffz")"},
      {"\xe2\x82", R"("\xe2\x82")"},          // truncated sequence: each byte on its own
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // surrogate
      {"\xc2\xa0", R"("\u00a0")"},            // no-break space
      {"\xe2\x80\x8b", R"("\u200b")"},        // zero width space (format)
      {"\xe2\x80\xa8", R"("\u2028")"},        // line separator
      {"\xee\x80\x80", R"("\ue000")"},        // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

TEST(ControlCharacter, FindsTheFirstControlByte) {
  EXPECT_EQ(ControlCharacter("Go+ Executor 1"), std::string_view::npos);
  // Bytes of a multi-byte character are negative where char is signed, and must not be taken for
  // values below 0x20.
  EXPECT_EQ(ControlCharacter("Label Group 1 \"B\xc3\xbchne\""), std::string_view::npos);
  EXPECT_EQ(ControlCharacter("Go+ Executor 1\nDelete Cue 1"), 14u);
  // The explicit length keeps the zero byte in the view; built from the bare literal, the view
  // would end after "Clear" and hold nothing to find.
  EXPECT_EQ(ControlCharacter(std::string_view("Clear\0x", 7)), 5u);
  EXPECT_EQ(ControlCharacter("\rClear"), 0u);
  EXPECT_EQ(ControlCharacter("Clear\x7f"), 5u);
  EXPECT_EQ(ControlCharacter("At\t50"), 2u);
}

TEST(PadRight, CountsCharacters) {
  EXPECT_EQ(PadRight("write", 5), "write");
  EXPECT_EQ(PadRight("ab", 5), "ab   ");
  // Two bytes but one code point, so two blanks are added to reach width 3, not one.
  EXPECT_EQ(PadRight("\xc3\xa9", 3), "\xc3\xa9  ");
  // Text wider than the column is left whole, not cut.
  EXPECT_EQ(PadRight("toolong", 3), "toolong");
}

TEST(ErrnoError, LowerCaseSystemTextAndNotExist) {
  Error e = ErrnoError("open /x/y", ENOENT);
  EXPECT_EQ(e.Message(), "open /x/y: no such file or directory");
  EXPECT_TRUE(IsNotExist(e));
  // Wrapping adds context in front but must keep the cause, or callers could no longer tell a
  // missing file from other failures.
  EXPECT_TRUE(IsNotExist(Wrap(e, "read log")));
  Error p = ErrnoError("mkdir /z", EACCES);
  EXPECT_EQ(p.Message(), "mkdir /z: permission denied");
  EXPECT_FALSE(IsNotExist(p));
}

// Sets TZ for one test and restores it afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Unset and empty are different settings of TZ, so the two are remembered apart.
    had_ = old != nullptr;
    // Copied, because a later setenv may invalidate the pointer that getenv returned.
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last read; without this call it could go on using the test's
    // zone.
    tzset();
  }
  // Switches the whole process to the zone tz. Only for tests of this fixture, whose TearDown
  // undoes it.
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// 2025-01-31T12:33:22.5123Z
system_clock::time_point Instant() {
  // 512300us is 0.5123 s: six digits in microseconds, of which the two trailing zeros must be
  // dropped in the text.
  return system_clock::time_point(sys_days{2025y / 1 / 31} + 12h + 33min + 22s + 512300us);
}

TEST_F(ZoneTest, FormatAndParseRoundTrip) {
  struct Case {
    const char* tz;
    system_clock::time_point t;
    const char* want;
  };
#ifdef _WIN32
  // The C runtime's TZ form: a three-letter name, then hours (and minutes) west of UTC.
  const Case cases[] = {
      {"ABC-1:30", Instant(), "2025-01-31T14:03:22.5123+01:30"},
      {"EST5", Instant(), "2025-01-31T07:33:22.5123-05:00"},
      {"UTC0", Instant(), "2025-01-31T12:33:22.5123Z"},
      {"UTC0", Instant() - 512300us, "2025-01-31T12:33:22Z"},
      {"UTC0", Instant() - 512300us + 1ns, "2025-01-31T12:33:22.000000001Z"},
      {"CET-1", system_clock::time_point(sys_days{1999y / 12 / 31} + 23h),
       "2000-01-01T00:00:00+01:00"},
  };
#else
  // In a POSIX TZ string the offset counts west of UTC, so -1:30 lies east and 12:33 becomes
  // 14:03; the part in angle brackets is only a name. The last row carries the local time over
  // midnight into a new day, month and year.
  const Case cases[] = {
      {"<+0130>-1:30", Instant(), "2025-01-31T14:03:22.5123+01:30"},
      {"<-05>5", Instant(), "2025-01-31T07:33:22.5123-05:00"},
      {"UTC0", Instant(), "2025-01-31T12:33:22.5123Z"},
      {"UTC0", Instant() - 512300us, "2025-01-31T12:33:22Z"},
      {"UTC0", Instant() - 512300us + 1ns, "2025-01-31T12:33:22.000000001Z"},
      {"<+01>-1", system_clock::time_point(sys_days{1999y / 12 / 31} + 23h),
       "2000-01-01T00:00:00+01:00"},
  };
#endif
  for (const auto& c : cases) {
    // Must come before formatting, which takes its offset from the zone in force at that moment.
    Zone(c.tz);
    EXPECT_EQ(FormatRFC3339(c.t), c.want);
    system_clock::time_point back;
    ASSERT_TRUE(ParseRFC3339(FormatRFC3339(c.t), &back)) << c.want;
    // Compares whole instants, so a fraction lost on the way, even the single nanosecond of one
    // row, shows up here.
    EXPECT_EQ(back, c.t) << c.want;
  }
}

TEST(ParseRFC3339, AcceptsAnyOffsetAndRejectsMalformed) {
  system_clock::time_point t;
  ASSERT_TRUE(ParseRFC3339("2025-01-31T14:03:22.5123+01:30", &t));
  EXPECT_EQ(t, Instant());
  // Lower-case t and z are allowed, and trailing zeros in the fraction do not change the instant.
  ASSERT_TRUE(ParseRFC3339("2025-01-31t12:33:22.512300000z", &t));
  EXPECT_EQ(t, Instant());
  ASSERT_TRUE(ParseRFC3339("2024-02-29T00:00:00Z", &t));

  // A known value put into t before each attempt, to show that a rejected text leaves the caller's
  // variable untouched.
  const system_clock::time_point before = Instant();
  // Nearly every entry breaks one rule of form or range, such as a missing zone, a day the month
  // lacks or a bare point. The last is well formed, but lies past 2262, where a 64-bit count of
  // nanoseconds since 1970 ends.
  for (const char* bad :
       {"", "2025-01-31", "2025-01-31T14:03:22", "2025-01-31 14:03:22Z", "2025-02-30T00:00:00Z",
        "2023-02-29T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-31T24:00:00Z",
        "2025-01-31T14:60:00Z", "2025-01-31T14:03:60Z", "2025-01-31T14:03:22.Z",
        "2025-01-31T14:03:22+0100", "2025-01-31T14:03:22+24:00", "2025-01-31T14:03:22Zjunk",
        "25-01-31T14:03:22Z", "3000-01-01T00:00:00Z"}) {
    t = before;
    EXPECT_FALSE(ParseRFC3339(bad, &t)) << bad;
    EXPECT_EQ(t, before) << bad;
  }
}

// The one rule of every setting: what means "the default", and the switch words.
TEST(Setting, UnsetValuesAndSwitchWords) {
  struct Case {
    std::string raw;
    bool unset;
    Switch sw;
  };
  // Blanks at the ends and letter case do not matter, but blanks inside a word do, and "null" in
  // quotes is ordinary text.
  const Case cases[] = {
      {"", true, Switch::kUnset},
      {" \t", true, Switch::kUnset},
      {"null", true, Switch::kUnset},
      {" NuLL\n", true, Switch::kUnset},
      {"nul", false, Switch::kNotUnderstood},
      {"null0", false, Switch::kNotUnderstood},
      {"\"null\"", false, Switch::kNotUnderstood},
      {"1", false, Switch::kOn},
      {" TRUE ", false, Switch::kOn},
      {"Yes", false, Switch::kOn},
      {"on", false, Switch::kOn},
      {"0", false, Switch::kOff},
      {"False\t", false, Switch::kOff},
      {"no", false, Switch::kOff},
      {"OFF", false, Switch::kOff},
      {"2", false, Switch::kNotUnderstood},
      {"tru e", false, Switch::kNotUnderstood},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingUnset(c.raw), c.unset) << c.raw;
    // A set value comes back exactly as written, so " TRUE " keeps its blanks here although the
    // switch reading ignores them.
    EXPECT_EQ(SettingText(c.raw), c.unset ? "" : c.raw) << c.raw;
    EXPECT_EQ(ParseSwitch(c.raw), c.sw) << c.raw;
  }
}

// Every byte value goes out as two digits that read back as that byte, the high half first.
TEST(Hex, EveryByteRoundTripsAndWordsKeepTheirOrder) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string hex = Hex(all);
  // Stops the test on a wrong length, because the loop below cuts pairs at fixed positions.
  ASSERT_EQ(hex.size(), 512u);
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string pair = hex.substr(2 * i, 2);
    // Checked apart from the value, since stoi would also take upper-case digits.
    EXPECT_EQ(pair.find_first_not_of("0123456789abcdef"), std::string::npos) << pair;
    // Without the cast, byte 0xff would be -1 where char is signed and could not equal 255.
    EXPECT_EQ(std::stoi(pair, nullptr, 16), static_cast<unsigned char>(all[i])) << pair;
  }
  EXPECT_EQ(Hex(""), "");
  // 0x0f must keep its leading zero and 0xf0 its order, which shows up swapped halves and dropped
  // zeros.
  EXPECT_EQ(Hex(std::string("\x00\x0f\xf0", 3)), "000ff0");
  const unsigned char digest[] = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(Hex(digest), "deadbeef");
  for (const auto& [v, want] :
       std::vector<std::pair<uint64_t, std::string>>{{0, "0000000000000000"},
                                                     {0x0123456789abcdefull, "0123456789abcdef"},
                                                     {~uint64_t{0}, "ffffffffffffffff"}}) {
    // Zero still gives all sixteen digits.
    EXPECT_EQ(Hex64(v), want);
    EXPECT_EQ(std::stoull(want, nullptr, 16), v);
  }
}

}  // namespace
}  // namespace tessaly::core
