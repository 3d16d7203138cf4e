// What the updater's roles print is safe on a terminal, whatever a manifest or server sent.
#include "update/cli.h"

#include <gtest/gtest.h>

namespace tessaly::update {
namespace {

TEST(TerminalSafeTest, EscapesWhatATerminalWouldObey) {
  // Literals are split after \x9b and \xae because a hex escape would also swallow the digits or
  // the "e" that follow. The NUL row passes its length, 8, since a plain literal would end at the
  // NUL.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Version 0.8.0 is available (you have 0.7.0).",
       "Version 0.8.0 is available (you have 0.7.0)."},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x92\xa1 back\\slash \"q\"",
       "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x92\xa1 back\\slash \"q\""},
      {"\x1b[2J\x1b[HYou're up to date", "\\x1b[2J\\x1b[HYou're up to date"},
      {"a\r\nforged line\tx\x7f", "a\\x0d\\x0aforged line\\x09x\\x7f"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"c1 \xc2\x9b"
       "31m csi",
       "c1 \\u009b31m csi"},
      {"bidi \xe2\x80\xae"
       "evil \xe2\x80\xa8 sep",
       "bidi \\u202eevil \\u2028 sep"},
      {"bad \xff\xc3 utf8 \xed\xa0\x80", "bad \\xff\\xc3 utf8 \\xed\\xa0\\x80"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace tessaly::update
