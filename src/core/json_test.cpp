/*
 * Pins down the JSON encoder, the depth-limited reader and the top-level member scanner with
 * tables of literal text. Encoder output is compared byte for byte, then read back through
 * ParseJSON to show that reading undoes writing. The depth tests go the other way and encode
 * accepted text again, which matches only because that text is already compact. Failures are told
 * apart with Is, and a failed ParseJSON must leave the caller's value as it was. The nested helper
 * builds the deep inputs for reader, encoder and scanner alike.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace tessaly::core {
namespace {

using nlohmann::json;

// One input with its full encoding, quotes included; only the a<b>&c row differs between the two
// settings.
struct StringCase {
  std::string in;
  std::string plain;  // escapeHTML = false
  std::string html;   // escapeHTML = true
};

TEST(JSONString, Escapes) {
  // U+2028 and U+2029 are escaped even with escapeHTML off, while 0x7f goes out raw. The control
  // character row needs its explicit length 4, since a plain C string would end at the leading NUL
  // and test nothing.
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
    // Starting from a non-empty string shows that AppendJSONString adds to its target rather than
    // replacing it.
    std::string appended = "prefix";
    AppendJSONString(appended, c.in, true);
    EXPECT_EQ(appended, "prefix" + c.html);
  }
}

TEST(EncodeJSON, ScalarsAndNumbers) {
  // 2.0 loses its fraction, so the text no longer tells a double from an integer. 1e20 is still
  // written in plain digits and 1e21 gets an exponent. NaN and infinity become null because JSON
  // has no number for them.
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
  // nlohmann::json keeps object members sorted by the bytes of their names, whatever the input
  // order: "B" (0x42) comes before "a" (0x61), and "é" comes last because its UTF-8 starts with
  // 0xC3.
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
  // Empty containers and a root scalar get no line breaks, whatever the indent.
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
  // The fixed seed makes every run try the same texts, so a failure can be repeated.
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
    // Equality is not asked for here, since bytes that are not valid UTF-8 come back as U+FFFD.
    ASSERT_TRUE(ParseJSON(EncodeJSON(json(bytes)), &back)) << EncodeJSON(json(bytes));
  }
}

TEST(ParseJSON, RejectsBadInputAndLeavesOutput) {
  // The lone \xff is repaired to U+FFFD and read a second time, but outside a string that is still
  // not JSON. 1e999 fails for its range, and the trailing x because the text must hold exactly one
  // value.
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
  // The strict read fails at 0xff; the repair then puts one U+FFFD in place of each bad byte, and
  // the second read succeeds.
  ASSERT_TRUE(ParseJSON("{\"name\":\"Spot\xff\xfe 1\",\"ok\":true}", &out));
  EXPECT_EQ(out["name"], "Spot\xef\xbf\xbd\xef\xbf\xbd 1");
  EXPECT_EQ(out["ok"], true);
}

// n arrays inside each other around a 7, or n objects {"a":...} when objects is set.
std::string nested(size_t n, bool objects = false) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += objects ? "{\"a\":" : "[";
  s += "7";
  for (size_t i = 0; i < n; ++i) s += objects ? "}" : "]";
  return s;
}

TEST(ReadJSON, DepthLimit) {
  struct Case {
    std::string text;
    bool tooDeep;
  };
  // A container is refused when maxDepth are already open, so 512 brackets pass and the 513th
  // fails; the 7 inside opens nothing. In the last row the outer array plus 511 makes 512 for each
  // branch, because closing the first branch gives its levels back.
  const Case cases[] = {
      {nested(kMaxJSONDepth), false},
      {nested(kMaxJSONDepth, true), false},
      {nested(kMaxJSONDepth + 1), true},
      {nested(kMaxJSONDepth + 1, true), true},
      {R"({"id":1,"params":)" + nested(200000) + "}", true},
      {R"({"id":1,"params":)" + nested(200000, true) + "}", true},
      // Cut short past the limit: refused for its depth, not read to the end.
      {std::string(200000, '['), true},
      // Deep, but each branch within the limit.
      {"[" + nested(kMaxJSONDepth - 1) + "," + nested(kMaxJSONDepth - 1) + "]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
    Result<json> v = ReadJSON(c.text);
    ASSERT_EQ(v.has_value(), !c.tooDeep) << (v ? "" : v.error().Message());
    if (c.tooDeep) {
      EXPECT_TRUE(Is(v.error(), ErrJSONTooDeep));
      // The 512 comes from kMaxJSONDepth, so changing that constant means changing this text.
      EXPECT_EQ(v.error().Message(), "JSON nested deeper than 512 levels");
      json out = "kept";
      EXPECT_FALSE(ParseJSON(c.text, &out));
      EXPECT_EQ(out, "kept");
    } else {
      EXPECT_EQ(EncodeJSON(*v), c.text);  // the whole value, encoded back
    }
  }
  // The tenth bracket is refused. A limit other than the default gets its own message, built with
  // ErrJSONTooDeep's tag, and Is must still recognize it.
  Result<json> shallow = ReadJSON(nested(10), {.maxDepth = 9});
  ASSERT_FALSE(shallow.has_value());
  EXPECT_TRUE(Is(shallow.error(), ErrJSONTooDeep));
  EXPECT_EQ(shallow.error().Message(), "JSON nested deeper than 9 levels");
}

// A value built in memory (not read) far deeper than any reader allows still encodes, compact
// and indented, without recursion.
TEST(EncodeJSON, DeepValuesWithoutRecursion) {
  constexpr size_t kDepth = 200000;
  json v = json::array();
  json* cur = &v;
  // Each pass adds an object and an array, so 199,999 passes give 399,999 containers with the
  // outermost. cur stays valid because nothing is added to an outer container once the walk has
  // gone below it.
  for (size_t i = 1; i < kDepth; ++i) {
    cur->push_back(json::object());
    cur = &(*cur)[0];
    (*cur)["k"] = json::array();
    cur = &(*cur)["k"];
  }
  cur->push_back("end");
  std::string want;
  for (size_t i = 1; i < kDepth; ++i) want += "[{\"k\":";
  want += "[\"end\"]";
  for (size_t i = 1; i < kDepth; ++i) want += "}]";
  EXPECT_EQ(EncodeJSON(v), want);

  json small = json::parse(nested(3, true));
  EXPECT_EQ(EncodeJSON(small, {.indent = 1}), "{\n \"a\": {\n  \"a\": {\n   \"a\": 7\n  }\n }\n}");
}

TEST(ReadJSON, NumbersBeyondFloatRange) {
  // The last text has no exponent: an integer of 401 digits does not fit 64 bits, so it is read as
  // a double and overflows that too.
  for (const std::string& text : std::vector<std::string>{
           "1e400", "-1e400", "[1, 2e308]", "{\"n\":1e999}", "1" + std::string(400, '0')}) {
    SCOPED_TRACE(text);
    Result<json> v = ReadJSON(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(Is(v.error(), ErrJSONNumberRange));
    EXPECT_TRUE(v.error().Message().starts_with("number out of range: ")) << v.error().Message();
  }
  Result<json> v = ReadJSON("1e400");
  EXPECT_EQ(v.error().Message(), "number out of range: 1e400");
  // Small and large numbers that a double holds read as usual.
  Result<json> ok = ReadJSON("[1e308, 1e-400, 18446744073709551615, -9223372036854775808]");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  // 1e-400 underflows to 0 without an error, while the largest unsigned and smallest signed 64-bit
  // integers keep every digit because they are not turned into doubles.
  EXPECT_EQ(EncodeJSON(*ok), "[1e+308,0,18446744073709551615,-9223372036854775808]");
}

TEST(ReadJSON, LoneSurrogatesAndInvalidBytes) {
  struct Case {
    std::string text;
    std::string want;  // the string read with replaceLoneSurrogates; "" for a failure
    bool strictOK;     // read without the option too
  };
  const std::string fffd = "\xef\xbf\xbd";
  const Case cases[] = {
      {R"("\ud800")", fffd, false},
      {R"("\udc00x")", fffd + "x", false},
      {R"("a\ud800\u0041")", "a" + fffd + "A", false},
      {R"("\ud800\ud83d\ude00")", fffd + "\xf0\x9f\x98\x80", false},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80", true},
      {R"("\\ud800")", "\\ud800", true},  // an escaped backslash, then plain text
      {R"("\ud80")", "", false},          // not four hex digits: still bad JSON
      {"\"\xff\\ud800\"", fffd + fffd, false},
      {"\"bad \xc3(\"", "bad " + fffd + "(", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<json> v = ReadJSON(c.text, {.replaceLoneSurrogates = true});
    if (c.want.empty()) {
      EXPECT_FALSE(v.has_value());
    } else {
      ASSERT_TRUE(v.has_value()) << v.error().Message();
      EXPECT_EQ(v->get<std::string>(), c.want);
    }
    EXPECT_EQ(ReadJSON(c.text).has_value(), c.strictOK);
  }
}

TEST(ReadJSON, SyntaxErrorsAreShortSentences) {
  Result<json> v = ReadJSON("{\"a\":tru}");
  ASSERT_FALSE(v.has_value());
  EXPECT_FALSE(Is(v.error(), ErrJSONTooDeep) || Is(v.error(), ErrJSONNumberRange));
  // The text starts here because BoundedDOM strips nlohmann's bracketed exception tag.
  EXPECT_TRUE(v.error().Message().starts_with("parse error at line 1")) << v.error().Message();
  // A control character at the end of a long string quotes only the start of what was read.
  Result<json> longText = ReadJSON("\"" + std::string(1 << 20, 'x') + "\x01\"");
  ASSERT_FALSE(longText.has_value());
  // Messages are cut to at most 240 bytes plus a three-byte ellipsis, though the string read is a
  // mebibyte long.
  EXPECT_LT(longText.error().Message().size(), 300u);
}

TEST(TopLevelMember, FindsTheMemberOfAWholeObject) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // Far past kMaxJSONDepth, yet the scanner must step over it, since that limit belongs to
  // ReadJSON alone.
  const std::string deep = nested(200000);
  // The result is the value's raw text: a string keeps its quotes and escapes, and
  // 18446744073709551616, one past the unsigned 64-bit range, keeps its digits. The scan goes on
  // to the end after a match, so a later id wins and broken structure after a found 9 still gives
  // nullopt.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "7"},
      {R"( { "id" : "a\"b" , "x" : [1,{"id":2}] } )", R"("a\"b")"},
      {R"({"x":{"id":1},"y":[{"id":2}]})", std::nullopt},  // only nested ones
      {R"({"note":"\"id\":5"})", std::nullopt},            // inside a string
      {R"({"id":1,"id":2})", "2"},                         // the last one, as parsers take
      {R"({"\u0069d":3})", "3"},                           // the name read with its escapes
      {R"({"id":18446744073709551616})", "18446744073709551616"},
      {R"({"id":9,"p":)" + deep + "}", "9"},
      {R"({"p":)" + deep + R"(,"id":"late"})", R"("late")"},
      {R"({"id":9,"p":1e400,"q":tru})", "9"},  // scalars are not checked
      {R"({"id":9,"p":[1,2})", std::nullopt},  // brackets that do not match
      {R"({"id":9,"p":[1,2)", std::nullopt},   // cut short
      {R"({"id":9,"p":"abc)", std::nullopt},
      {R"({"id":9})"
       " x",
       std::nullopt},  // something after the object
      {R"({"id":9,})", std::nullopt},
      {R"({"id" 9})", std::nullopt},
      {R"({"id":})", std::nullopt},
      {R"([{"id":9}])", std::nullopt},
      {"{}", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // got points into c.text and is valid only as long as that string.
    std::optional<std::string_view> got = TopLevelMember(c.text, "id");
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? std::string(*got) : "");
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

}  // namespace
}  // namespace tessaly::core
