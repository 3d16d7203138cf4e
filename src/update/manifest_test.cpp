/*
 * Checks decoding and selection together, the way an updater would chain them: a table of manifest
 * bodies runs through DecodeManifest and then SelectUpdate, and each row expects an error, no
 * update or a particular version. Two further tests cover an empty platform key and the parser's
 * message on bad syntax. Everything works on strings in memory, with no network or files.
 */
#include "update/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaly::update {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The platform that each row of the table asks for; a manifest naming only "darwin" therefore
// offers nothing.
constexpr char kKey[] = "linux-x86_64";

// Pastes both arguments in unescaped, so version is raw JSON string content: a backslash-u
// sequence in it is decoded by the parser. asset is a whole member, key included, not just the
// object.
std::string WithAsset(std::string_view version, std::string_view asset) {
  return R"({"version":")" + std::string(version) + R"(","assets":{)" + std::string(asset) + "}}";
}

TEST(ManifestTest, DecideWhetherAnUpdateIsOffered) {
  // The digest is far too short for SHA-256, yet the rows using it succeed, because decoding
  // copies these strings without checking their form.
  const std::string asset =
      R"("linux-x86_64":{"url":"https://x/t.zip","sha256":"ab","signature":"c2ln"})";
  // Exactly as long as the limit, so whatever follows it in a body lies beyond the part that is
  // read. After a complete object the blanks are harmless; inside the "pad" string they push the
  // closing quote out of reach.
  const std::string big(kManifestMaxBytes, ' ');
  struct Case {
    std::string name, body, running;
    // Being a prefix, it can stop at "decode manifest: " where the rest is the parser's own
    // wording.
    std::string wantError;    // a prefix; empty when the decision succeeds
    std::string wantVersion;  // empty: no update
    // Rows that leave this out also check that a manifest without a size yields 0.
    std::uint64_t wantSize = 0;
  } cases[] = {
      {"newer", WithAsset("0.8.0", asset), "0.7.0", "", "0.8.0"},
      {"newer with a size",
       WithAsset("0.8.0",
                 R"("linux-x86_64":{"url":"https://x/t.zip","sha256":"ab","signature":"c2ln",)"
                 R"("size":123456789012})"),
       "0.7.0", "", "0.8.0", 123456789012},
      {"older", WithAsset("0.6.9", asset), "0.7.0", "", ""},
      {"equal but for a leading v", WithAsset("v0.7.0", asset), "0.7.0", "", ""},
      {"pre-release of the next patch", WithAsset("0.7.1-rc1", asset), "0.7.0", "", "0.7.1-rc1"},
      {"pre-release of the running version", WithAsset("0.7.0-rc1", asset), "0.7.0", "", ""},
      {"release of the running pre-release", WithAsset("0.8.0", asset), "0.8.0-rc1", "", "0.8.0"},
      {"no asset for this platform",
       WithAsset("0.8.0", R"("darwin":{"url":"https://x/t.zip","sha256":"ab"})"), "0.7.0", "", ""},
      {"empty url", WithAsset("0.8.0", R"("linux-x86_64":{"url":"","sha256":"ab"})"), "0.7.0", "",
       ""},
      {"no assets at all", R"({"version":"0.8.0"})", "0.7.0", "", ""},
      {"missing version", R"({"assets":{}})", "0.7.0", "manifest missing version", ""},
      {"empty version", WithAsset("", asset), "0.7.0", "manifest missing version", ""},
      {"not JSON", "<html>Not found</html>", "0.7.0", "decode manifest: ", ""},
      {"empty body", "", "0.7.0", "decode manifest: ", ""},
      {"cut short", R"({"version":"0.8.0","assets":{)", "0.7.0", "decode manifest: ", ""},
      {"not an object", R"(["0.8.0"])", "0.7.0", "decode manifest: manifest is not a JSON object",
       ""},
      {"version of the wrong type", R"({"version":8})", "0.7.0",
       "decode manifest: manifest.version is not a string", ""},
      {"asset field of the wrong type",
       WithAsset("0.8.0", R"("linux-x86_64":{"url":"https://x","signature":7})"), "0.7.0",
       "decode manifest: manifest.assets.linux-x86_64.signature is not a string", ""},
      // A version that does not read as one is an error that names it, never "up to date".
      {"version not a number", WithAsset("abc", asset), "0.7.0",
       "manifest version \"abc\" is not a version number like 1.2.3", ""},
      {"version beyond 64 bits", WithAsset("99999999999999999999.0.0", asset), "0.7.0",
       "manifest version \"99999999999999999999.0.0\" is not a version number like 1.2.3", ""},
      {"version with an escape sequence", WithAsset("\\u001b[2J9.0.0", asset), "0.7.0",
       "manifest version \"\\x1b[2J9.0.0\" is not a version number like 1.2.3", ""},
      {"size of the wrong type",
       WithAsset("0.8.0", R"("linux-x86_64":{"url":"https://x","size":-1})"), "0.7.0",
       "decode manifest: manifest.assets.linux-x86_64.size is not a whole number of bytes", ""},
      {"size not whole", WithAsset("0.8.0", R"("linux-x86_64":{"url":"https://x","size":1.5})"),
       "0.7.0", "decode manifest: manifest.assets.linux-x86_64.size is not a whole number of bytes",
       ""},
      {"anything after the first value is ignored", WithAsset("0.8.0", asset) + " trailing {[",
       "0.7.0", "", "0.8.0"},
      {"first value complete within 1 MiB, body longer", WithAsset("0.8.0", asset) + big + "junk",
       "0.7.0", "", "0.8.0"},
      {"first value not complete within 1 MiB", R"({"version":"0.8.0","pad":")" + big + R"("})",
       "0.7.0", "decode manifest: no complete JSON value within the first 1048576 bytes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = DecodeManifest(c.body);
    // Joins both steps into one result, so a row need not say which of them fails. SelectUpdate
    // runs only on a decoded manifest; otherwise the decoding error is carried over into the other
    // Result type.
    core::Result<std::optional<Update>> update =
        manifest ? SelectUpdate(*manifest, c.running, kKey)
                 : core::Result<std::optional<Update>>(std::unexpected(manifest.error()));
    if (!c.wantError.empty()) {
      // ASSERT rather than EXPECT, since error() may be read only from a failed result. It leaves
      // the whole test, so later rows do not run after such a failure.
      ASSERT_FALSE(update);
      EXPECT_THAT(update.error().Message(), StartsWith(c.wantError));
      continue;
    }
    ASSERT_TRUE(update) << update.error().Message();
    // Two levels are in play: the Result has succeeded, and the optional inside it says whether
    // there is an offer. "0.6.9" against "0.7.0" gives a success holding nothing.
    if (c.wantVersion.empty()) {
      EXPECT_FALSE(update->has_value());
    } else {
      ASSERT_TRUE(update->has_value());
      EXPECT_EQ((*update)->version, c.wantVersion);
      // These three values can be fixed because every row that expects an offer uses the same url,
      // digest and signature.
      EXPECT_EQ((*update)->asset.url, "https://x/t.zip");
      EXPECT_EQ((*update)->asset.sha256, "ab");
      EXPECT_EQ((*update)->asset.signature, "c2ln");
      EXPECT_EQ((*update)->asset.size, c.wantSize);
    }
  }
}

TEST(ManifestTest, AnEmptyPlatformKeyNeverMatches) {
  // The entry is newer and has a url, so the empty key is the only reason left for offering
  // nothing.
  auto manifest = DecodeManifest(WithAsset("0.8.0", R"("":{"url":"https://x/t.zip"})"));
  ASSERT_TRUE(manifest) << manifest.error().Message();
  auto update = SelectUpdate(*manifest, "0.7.0", "");
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->has_value());
}

TEST(ManifestTest, SyntaxErrorsKeepTheParsersMessage) {
  // The unquoted 0.8.0 breaks the number syntax, but the braces balance, so the value's end is
  // found and the error comes from the parser, not from the search for the end.
  auto manifest = DecodeManifest(R"({"version": 0.8.0})");
  ASSERT_FALSE(manifest);
  EXPECT_THAT(manifest.error().Message(), StartsWith("decode manifest: "));
  // This wording belongs to the JSON library; finding it shows that the cause survives behind the
  // prefix.
  EXPECT_THAT(manifest.error().Message(), HasSubstr("parse error"));
}

}  // namespace
}  // namespace tessaly::update
