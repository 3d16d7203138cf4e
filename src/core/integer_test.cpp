/*
 * Runs one table of texts through both integer functions, so each row fixes the parsed value and
 * the yes/no answer together. The rows go from plain and signed numbers over both ends of int64_t
 * to malformed text and narrower sign forms.
 */
#include "core/integer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessaly::core {
namespace {

TEST(ParseIntTest, FormsAndLimits) {
  const IntForm any;
  // Only plus is switched off; minus keeps its default of true, which is why "-5" still reads as
  // -5 under this form.
  const IntForm noPlus{.plus = false};
  const IntForm digitsOnly{.plus = false, .minus = false};
  struct Case {
    std::string text;
    IntForm form;
    std::optional<int64_t> want;
    // Kept apart from want because the two differ for numbers that are too large:
    // 9223372036854775808 is integer text yet has no int64_t value.
    bool isText;  // IsIntegerText, whatever the magnitude
  };
  const Case cases[] = {
      {"0", any, 0, true},
      {"42", any, 42, true},
      {"007", any, 7, true},
      {"+42", any, 42, true},
      {"-42", any, -42, true},
      {"-0", any, 0, true},
      {"9223372036854775807", any, INT64_MAX, true},
      {"-9223372036854775808", any, INT64_MIN, true},
      {"9223372036854775808", any, std::nullopt, true},   // one past the top
      {"-9223372036854775809", any, std::nullopt, true},  // one past the bottom
      {"123456789012345678901234567890", any, std::nullopt, true},
      {"", any, std::nullopt, false},
      {"+", any, std::nullopt, false},
      {"-", any, std::nullopt, false},
      {"+-5", any, std::nullopt, false},
      {"-+5", any, std::nullopt, false},
      {"--5", any, std::nullopt, false},
      {" 5", any, std::nullopt, false},
      {"5 ", any, std::nullopt, false},
      {"5.0", any, std::nullopt, false},
      {"1e3", any, std::nullopt, false},
      {"0x10", any, std::nullopt, false},
      {"+5", noPlus, std::nullopt, false},
      {"-5", noPlus, -5, true},
      {"-5", digitsOnly, std::nullopt, false},
      {"5", digitsOnly, 5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInt(c.text, c.form), c.want) << '"' << c.text << '"';
    EXPECT_EQ(IsIntegerText(c.text, c.form), c.isText) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace tessaly::core
