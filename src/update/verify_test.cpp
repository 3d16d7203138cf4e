/*
 * Tests the digest, base64 and signature checks, including the exact wording of most refusals. The
 * larger tests run tables of cases in which an empty wantError means success, and SCOPED_TRACE
 * names the failing row. Signature tests write real files to a temporary folder and sign with keys
 * made by TestKey, so they exercise file reading and verification together.
 */
#include "update/verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing.h"
#include "update/test_keys.h"

namespace tessaly::update {
namespace {

using ::testing::HasSubstr;
using testing::TestKey;

// SHA-256 of "abc".
constexpr char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Concatenation without temporaries (g++ 12 warns falsely about `std::string(a) + b`).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// The empty piece in the middle must leave the digest unchanged, and the split must not matter:
// the result is that of "abc" in one piece.
TEST(Sha256Test, HashesPiecesAsOneStream) {
  Sha256 h;
  h.Add("a");
  h.Add("");
  h.Add("bc");
  EXPECT_EQ(h.FinishHex(), kAbc);
}

TEST(CheckDigestTest, AcceptsCaseAndBlanksRefusesMismatchAndAbsence) {
  std::string upper = kAbc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // This value has the full 64 characters, so it is refused for its content, not its length.
  const std::string zeros = Cat({std::string(63, '0'), "1"});
  // The first 60 of 64 characters agree with the digest, so only the length comparison can refuse
  // this one.
  const std::string prefix = std::string(kAbc).substr(0, 60);
  struct Case {
    std::string name, expected, wantError;
  } cases[] = {
      {"same", kAbc, ""},
      {"upper case", upper, ""},
      {"trailing line feed", Cat({kAbc, "\n"}), ""},
      {"blanks around", Cat({" \t", kAbc, " \r\n"}), ""},
      {"mismatch", zeros, Cat({"checksum mismatch: got ", kAbc, ", want ", zeros})},
      {"prefix only", prefix, Cat({"checksum mismatch: got ", kAbc, ", want ", prefix})},
      {"missing", "", "update has no SHA-256 digest; refusing to install it"},
      {"only white space", " \n", "update has no SHA-256 digest; refusing to install it"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Status st = CheckDigest(kAbc, c.expected);
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      // The assertion ends the test if the status is a success, since the next line reads its
      // error.
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.wantError);
    }
  }
}

// The optional keeps two outcomes apart: empty text decodes to an empty string, while malformed
// text gives nothing. "+/+/" covers the last two alphabet values, 62 and 63, and yields the bytes
// fb ff bf, which shows that high bytes survive. "YQ==YQ==" has a valid length but carries padding
// in a group that is not the last.
TEST(DecodeBase64Test, StrictStandardAlphabet) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {" YWJj\n", "abc"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"YQ=", std::nullopt},    // padding missing
      {"Y===", std::nullopt},   // too much padding
      {"YQ=a", std::nullopt},   // data after padding
      {"YW=j", std::nullopt},   // padding inside
      {"YW Jj", std::nullopt},  // a blank inside
      {"-_-_", std::nullopt},   // the URL alphabet
      {"YQ==YQ==", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.want) << c.text;
}

// The archive on disk stays the same for every row; only the signature and the key vary.
TEST(VerifySignatureTest, AcceptsOnlyTheTrustedKeysSignatureOfTheseBytes) {
  core::testing::TempDir dir;
  const std::string archive = dir / "update.zip";
  const std::string bytes = "PK\x03\x04 release archive bytes";
  core::testing::WriteText(archive, bytes);
  TestKey trusted, other;
  const std::string good = trusted.Sign(bytes);
  std::string flipped = bytes;
  // Changes the lowest bit of the last byte, turning "s" into "r". Signing this text stands in for
  // altering the archive, because the signature and the file then differ by a single bit.
  flipped.back() ^= 1;

  // The two wrong-length rows are proper base64 of 5 and 10 bytes, so they get past decoding and
  // are refused by the size checks for 64 and 32 bytes. "not base64!" has 11 characters and
  // already fails the multiple-of-four rule.
  struct Case {
    std::string name, signature, key, wantError;
  } cases[] = {
      {"signed with the trusted key", good, trusted.PublicBase64(), ""},
      {"signature absent", "", trusted.PublicBase64(),
       "update is not signed; refusing to install it"},
      {"signed with another key", other.Sign(bytes), trusted.PublicBase64(),
       "update signature does not match the archive: refusing to install it"},
      {"archive tampered after signing", trusted.Sign(flipped), trusted.PublicBase64(),
       "update signature does not match the archive: refusing to install it"},
      {"signature not base64", "not base64!", trusted.PublicBase64(),
       "update signature is malformed"},
      {"signature of the wrong length", testing::Base64("short"), trusted.PublicBase64(),
       "update signature is malformed"},
      {"build without a key", good, "",
       "this build has no update signing key; it cannot install updates"},
      {"build key of the wrong length", good, testing::Base64("0123456789"),
       "update signing key of this build is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Status st = VerifySignature(archive, c.signature, c.key);
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.wantError);
    }
  }
}

TEST(VerifySignatureTest, AMissingArchiveIsAReadError) {
  TestKey key;
  // Key and signature must be well formed here, because VerifySignature checks both before it
  // opens the file and would otherwise report a different error.
  core::Status st = VerifySignature("/nonexistent/update.zip", key.Sign("x"), key.PublicBase64());
  ASSERT_FALSE(st);
  // Only the path is matched, since the rest of the message depends on the system's error text.
  EXPECT_THAT(st.error().Message(), HasSubstr("/nonexistent/update.zip"));
}

// Covers the branch where nothing is mapped. The second expectation shows that an empty file still
// goes through verification: a signature made for "x" must not fit it.
TEST(VerifySignatureTest, AnEmptyArchiveVerifiesLikeAnyOther) {
  core::testing::TempDir dir;
  core::testing::WriteText(dir / "empty.zip", "");
  TestKey key;
  EXPECT_TRUE(VerifySignature(dir / "empty.zip", key.Sign(""), key.PublicBase64()));
  EXPECT_FALSE(VerifySignature(dir / "empty.zip", key.Sign("x"), key.PublicBase64()));
}

}  // namespace
}  // namespace tessaly::update
