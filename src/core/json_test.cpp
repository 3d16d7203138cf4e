#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/utf8.h"

namespace tessaly::core {
namespace {

using nlohmann::json;

struct StringCase {
  std::string in;
  std::string plain;  // escapeHTML = false
  std::string html;   // escapeHTML = true
};

TEST(JSONString, Escapes) {
  const StringCase cases[] = {
      {"plain text", R"("plain text")", R"("plain text")"},
      {"a<b>&c", R"("a<b>&c")", R"("a\u003cb\u003e\u0026c")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\"",
       "\"\\u0000\\u0001\\u001f\x7f\""},
      {"x\xe2\x80\xa8y\xe2\x80\xa9z", R"("x\u2028y\u2029z")", R"("x\u2028y\u2029z")"},
      {"\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80\"",
       "\"\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80\""},
      {"a\xff", R"("a\ufffd")", R"("a\ufffd")"},
      {"a\xe2\x82z", R"("a\ufffd\ufffdz")", R"("a\ufffd\ufffdz")"},  // truncated: per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},        // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")",
       R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeJSON(json(c.in)), c.plain) << c.plain;
    EXPECT_EQ(EncodeJSON(json(c.in), {.escapeHTML = true}), c.html) << c.html;
    std::string appended = "prefix";
    AppendJSONString(appended, c.in, true);
    EXPECT_EQ(appended, "prefix" + c.html);
  }
}

TEST(EncodeJSON, ScalarsAndNumbers) {
  const std::pair<json, std::string> cases[] = {
      {json(nullptr), "null"},
      {json(true), "true"},
      {json(3), "3"},
      {json(-5), "-5"},
      {json(18446744073709551615ull), "18446744073709551615"},
      {json(2.0), "2"},
      {json(0.5), "0.5"},
      {json(1e-7), "1e-07"},
      {json(1e21), "1e+21"},
      {json(1e20), "100000000000000000000"},
      {json(std::nan("")), "null"},
      {json(INFINITY), "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(EncodeJSON(v), want);
}

TEST(EncodeJSON, CompactAndIndentedLayout) {
  const json v = json::parse(
      R"({"b":[1,{"c":{}}],"a":"x","e":[],"d":null,"B":true,"\u00e9":[[]],"z":{"y":{"x":2.5}}})");
  EXPECT_EQ(EncodeJSON(v),
            R"({"B":true,"a":"x","b":[1,{"c":{}}],"d":null,"e":[],"z":{"y":{"x":2.5}},"é":[[]]})");
  EXPECT_EQ(EncodeJSON(v, {.indent = 2}), R"({
  "B": true,
  "a": "x",
  "b": [
    1,
    {
      "c": {}
    }
  ],
  "d": null,
  "e": [],
  "z": {
    "y": {
      "x": 2.5
    }
  },
  "é": [
    []
  ]
})");
  EXPECT_EQ(EncodeJSON(json::parse(R"([{"k":"<v>"}])"), {.indent = 4, .escapeHTML = true}),
            "[\n    {\n        \"k\": \"\\u003cv\\u003e\"\n    }\n]");
  EXPECT_EQ(EncodeJSON(json::object(), {.indent = 2}), "{}");
  EXPECT_EQ(EncodeJSON(json::array(), {.indent = 2}), "[]");
  EXPECT_EQ(EncodeJSON(json("s"), {.indent = 2}), R"("s")");
}

// Random texts of valid UTF-8 (with every character class the encoder treats specially) read
// back unchanged; random bytes always give JSON that a strict parser accepts.
TEST(EncodeJSON, RandomStringsRoundTrip) {
  const char32_t alphabet[] = {'a',  ' ',    '"',    '\\',   '/',     '<',     '>',
                               '&',  0x00,   0x01,   '\n',   '\t',    0x1f,    0x7f,
                               0xe9, 0x2028, 0x2029, 0xfffd, 0x1f600, 0x10ffff};
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    const int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) AppendRune(s, alphabet[rng() % std::size(alphabet)]);
    for (bool html : {false, true}) {
      json back;
      ASSERT_TRUE(ParseJSON(EncodeJSON(json(s), {.escapeHTML = html}), &back));
      ASSERT_EQ(back.get<std::string>(), s);
    }
    std::string bytes;
    for (int k = 0; k < len; ++k) bytes.push_back(static_cast<char>(rng() & 0xFF));
    json back;
    ASSERT_TRUE(ParseJSON(EncodeJSON(json(bytes)), &back)) << EncodeJSON(json(bytes));
  }
}

TEST(ParseJSON, RejectsBadInputAndLeavesOutput) {
  for (const char* bad : {"", "{", "[1,]", "nul", "1e999", "{\"a\":1} x", "\xff"}) {
    json out = "kept";
    EXPECT_FALSE(ParseJSON(bad, &out)) << bad;
    EXPECT_EQ(out, "kept");
  }
  json out;
  ASSERT_TRUE(ParseJSON(R"( {"n": 4, "f": 2.5, "s": "x"} )", &out));
  EXPECT_EQ(EncodeJSON(out), R"({"f":2.5,"n":4,"s":"x"})");
}

TEST(ParseJSON, InvalidUTF8InTextReadsAsReplacementCharacter) {
  json out;
  ASSERT_TRUE(ParseJSON("{\"name\":\"Spot\xff\xfe 1\",\"ok\":true}", &out));
  EXPECT_EQ(out["name"], "Spot\xef\xbf\xbd\xef\xbf\xbd 1");
  EXPECT_EQ(out["ok"], true);
}

}  // namespace
}  // namespace tessaly::core
