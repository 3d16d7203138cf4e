// The updater's network side against a loopback HTTP server: manifests, downloads, redirects,
// stalls, and the digest and signature checks of a downloaded archive.
#include "update/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/testing.h"
#include "update/test_http_server.h"
#include "update/test_keys.h"
#include "update/update.h"
#include "update/verify.h"

namespace tessaly::update {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Ok;
using testing::Redirect;
using testing::Stall;
using ::testing::StartsWith;
using testing::Status;
using testing::TestHTTPServer;
using testing::TestKey;

// Names the asset entry in the test manifests, so the outcome does not depend on the platform the
// tests run on.
constexpr char kAssetKey[] = "linux-x86_64";

// Short limits: a stalled answer ends the test in well under a second.
Limits Short() {
  return Limits{.manifestTimeout = std::chrono::milliseconds(400),
                .manifestMaxBytes = kManifestMaxBytes,
                .downloadTimeout = std::chrono::milliseconds(400)};
}

// Hashes in one call what the download hashes piece by piece, so equal digests show that no piece
// was lost, repeated or reordered.
std::string Hex(std::string_view bytes) {
  Sha256 h;
  h.Add(bytes);
  return h.FinishHex();
}

TEST(AllowedURLTest, HttpsAnywherePlainHttpOnlyToLoopback) {
  struct Case {
    std::string url;
    bool want;
  } cases[] = {
      {"https://updates.example.com/tessaly/latest.json", true},
      {"HTTPS://updates.example.com/x", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://127.9.9.9/x", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:8080/x", true},
      {"http://updates.example.com/latest.json", false},
      {"http://128.0.0.1/x", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/x", false},
      {"gopher://127.0.0.1/x", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AllowedURL(c.url), c.want) << c.url;
}

// Gives each test its own server and temporary folder, so recorded requests and files do not carry
// over from one test to the next.
class ServerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // server.
  void SetUp() override { ASSERT_NE(server_.port(), 0) << "the test server did not start"; }
  TestHTTPServer server_;
  core::testing::TempDir dir_;
};

TEST_F(ServerTest, ManifestAnswersAndTheirOutcomes) {
  // A version above the 0.7.0 passed to CheckAt and an entry under kAssetKey make this an update
  // on offer.
  const std::string manifest =
      R"({"version":"0.8.0","assets":{"linux-x86_64":{"url":"https://x/t.zip","sha256":"ab"}}})";
  server_.Set("/latest.json", Ok(manifest));
  server_.Set("/missing.json", Status(404, "gone"));
  server_.Set("/broken.json", Status(500, "oops"));
  server_.Set("/html.json", Ok("<html></html>"));
  // A relative target works because libcurl resolves it against the request's URL before the rule
  // is applied to it.
  server_.Set("/moved.json", Redirect(302, "/latest.json"));
  server_.Set("/to-file.json", Redirect(302, "file:///etc/passwd"));
  server_.Set("/to-remote.json", Redirect(301, "http://updates.example.com/latest.json"));
  // Redirects to itself, so the chain ends by the count, after the first request and ten followed
  // redirects.
  server_.Set("/loop.json", Redirect(302, "/loop.json"));
  server_.Set("/stall.json", Stall(manifest));

  struct Case {
    std::string path, wantError;  // wantError: a prefix; empty for the update
  } cases[] = {
      {"/latest.json", ""},
      {"/moved.json", ""},
      {"/missing.json", "manifest: HTTP 404"},
      {"/broken.json", "manifest: HTTP 500"},
      {"/html.json", "decode manifest: "},
      {"/to-file.json",
       "refusing to fetch file:///etc/passwd: only https, or http to this computer, is allowed"},
      {"/to-remote.json", "refusing to fetch http://updates.example.com/latest.json: only https"},
      {"/loop.json", "too many redirects from " + server_.URL("/loop.json")},
      {"/stall.json", "Operation timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto update = CheckAt(server_.URL(c.path), "0.7.0", kAssetKey, Short());
    if (c.wantError.empty()) {
      ASSERT_TRUE(update) << update.error().Message();
      ASSERT_TRUE(update->has_value());
      EXPECT_EQ((*update)->version, "0.8.0");
    } else {
      ASSERT_FALSE(update);
      // A prefix is compared because libcurl's time-out message goes on with the elapsed time and
      // the bytes received, which vary.
      EXPECT_THAT(update.error().Message(), StartsWith(c.wantError));
    }
  }
}

TEST_F(ServerTest, ManifestReadStopsAtTheLimit) {
  // A body far beyond 1 MiB whose first value ends early is read only up to the limit.
  const std::string manifest = R"({"version":"0.7.0"})" + std::string(3 << 20, ' ') + "x";
  server_.Set("/big.json", Ok(manifest));
  Limits limits = Short();
  // A body of this size may take longer than the 400 ms of Short, and a time-out would hide what
  // is tested.
  limits.manifestTimeout = std::chrono::seconds(10);
  auto body = FetchManifest(server_.URL("/big.json"), limits);
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(body->size(), kManifestMaxBytes);
  auto update = CheckAt(server_.URL("/big.json"), "0.7.0", kAssetKey, limits);
  ASSERT_TRUE(update) << update.error().Message();
  // The cut text still decodes: its version equals the running one, so the check succeeds and
  // offers nothing.
  EXPECT_FALSE(update->has_value());
}

TEST_F(ServerTest, RequestsNameTheProgramAndItsVersion) {
  server_.Set("/latest.json", Ok(R"({"version":"0.1.0"})"));
  ASSERT_TRUE(CheckAt(server_.URL("/latest.json"), "0.7.0", kAssetKey, Short()));
  ASSERT_EQ(server_.Requests().size(), 1u);
  // The recorded request is the path, a space and the user agent. The version after the slash is
  // left open, as it comes from the build and not from the 0.7.0 given to CheckAt.
  EXPECT_THAT(server_.Requests()[0], StartsWith("/latest.json tessaly/"));
}

TEST_F(ServerTest, DownloadWritesTheBodyAndItsDigestToANewPrivateFile) {
  std::string body;
  // Multiples of 7 cut to a byte run through all 256 values, NUL included, since 7 and 256 share
  // no factor. libcurl hands over at most 16 KB at a time by default, so 200000 bytes take at
  // least 13 pieces.
  for (int i = 0; i < 200000; ++i) body += static_cast<char>(i * 7);
  server_.Set("/t.zip", Ok(body));
  const std::string dest = dir_ / "update.zip";
  auto digest = DownloadToFile(server_.URL("/t.zip"), dest, Short());
  ASSERT_TRUE(digest) << digest.error().Message();
  EXPECT_EQ(*digest, Hex(body));
  EXPECT_EQ(core::testing::ReadText(dest), body);
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServerTest, DownloadFailuresNameTheirCause) {
  server_.Set("/t.zip", Ok("archive"));
  server_.Set("/gone.zip", Status(404, "not here"));
  // The stalled case expects 50000 of these 100000 bytes on disk, so Stall sends half of its body
  // before it stops; what arrived before the time-out stays in the file.
  server_.Set("/stall.zip", Stall(std::string(100000, 'z')));
  server_.Set("/to-file.zip", Redirect(302, "file:///etc/passwd"));
  server_.Set("/to-remote.zip", Redirect(307, "http://example.com/t.zip"));
  // An empty file and no file mean different things: a URL refused at the start is turned away
  // before dest is created, while a refused redirect or a 404 comes after that and leaves it
  // empty.
  struct Case {
    std::string name, url, wantError;
    std::string wantFile;  // what dest holds afterwards ("<none>": nothing there)
  } cases[] = {
      {"404", server_.URL("/gone.zip"), "download " + server_.URL("/gone.zip") + ": HTTP 404", ""},
      {"stalled", server_.URL("/stall.zip"), "Operation timed out", std::string(50000, 'z')},
      {"redirect to file:", server_.URL("/to-file.zip"),
       "refusing to fetch file:///etc/passwd: only https", ""},
      {"redirect to remote http", server_.URL("/to-remote.zip"),
       "refusing to fetch http://example.com/t.zip: only https", ""},
      {"file: given directly", "file:///etc/passwd", "refusing to fetch file:///etc/passwd",
       "<none>"},
      {"remote http given directly", "http://example.com/t.zip",
       "refusing to fetch http://example.com/t.zip", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = dir_ / (c.name + ".zip");
    auto digest = DownloadToFile(c.url, dest, Short());
    ASSERT_FALSE(digest);
    EXPECT_THAT(digest.error().Message(), StartsWith(c.wantError));
    if (c.wantFile == "<none>") {
      EXPECT_FALSE(std::filesystem::exists(dest));
    } else {
      EXPECT_EQ(core::testing::ReadText(dest), c.wantFile);
    }
  }
}

// A download keeps to the size the manifest declares, or to the cap when it declares none: a
// longer answer is cut off at the limit (nothing beyond it reaches the disk) and refused.
TEST_F(ServerTest, DownloadKeepsToTheDeclaredSizeOrTheCap) {
  const std::string big(300000, 'b');
  server_.Set("/big.zip", Ok(big));
  server_.Set("/small.zip", Ok("0123456789"));
  const std::string what = "download " + server_.URL("/big.zip") + ": ";
  // A declared size of 0 means none was declared, and the cap applies. Both limits are inclusive:
  // 10 of 10 declared bytes and 300000 under a cap of 300000 succeed, while 10 of 11 fails as too
  // short. A declaration above the cap is refused without a request, even though the body would
  // match it.
  struct Case {
    std::string name, path;
    std::uint64_t declared, cap;
    std::string wantError;  // empty: success
    bool wantRequest = true;
  } cases[] = {
      {"exactly the declared size", "/small.zip", 10, kDownloadMaxBytes, ""},
      {"no size declared, within the cap", "/big.zip", 0, 300000, ""},
      {"longer than declared", "/big.zip", 1000, kDownloadMaxBytes,
       what + "the answer is longer than the 1000 bytes the manifest declares"},
      {"longer than the cap", "/big.zip", 0, 4096,
       what + "the answer is longer than 4096 bytes, the most an update may have"},
      {"shorter than declared", "/small.zip", 11, kDownloadMaxBytes,
       "download " + server_.URL("/small.zip") +
           ": the answer ended after 10 of the 11 bytes the manifest declares"},
      {"declared beyond the cap", "/big.zip", 300000, 4096,
       what + "the manifest declares 300000 bytes, more than the 4096 an update may have", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server_.Requests().size();
    Limits limits = Short();
    limits.downloadMaxBytes = c.cap;
    const std::string dest = dir_ / (c.name + ".zip");
    auto digest = DownloadToFile(server_.URL(c.path), dest, limits, c.declared);
    // The server's record grows from case to case, so it is compared with the count taken before
    // this download.
    EXPECT_EQ(server_.Requests().size() > before, c.wantRequest);
    if (c.wantError.empty()) {
      ASSERT_TRUE(digest) << digest.error().Message();
      EXPECT_EQ(*digest, Hex(c.path == "/big.zip" ? big : "0123456789"));
      continue;
    }
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().Message(), c.wantError);
    const std::uint64_t most = c.declared != 0 ? c.declared : c.cap;
    // The file may be missing, when the refusal came first, or shorter than the limit, since the
    // piece that crosses it is dropped whole.
    if (std::filesystem::exists(dest)) {
      EXPECT_LE(std::filesystem::file_size(dest), most);
    }
  }
}

TEST_F(ServerTest, DownloadNeverWritesThroughAnExistingFileOrLink) {
  server_.Set("/t.zip", Ok("archive"));
  const std::string victim = dir_ / "victim";
  core::testing::WriteText(victim, "keep me");
  // The link points at an existing file, so a download that followed it would overwrite the
  // victim.
  std::filesystem::create_symlink(victim, dir_ / "link.zip");
  for (const std::string& dest : {victim, dir_ / "link.zip"}) {
    auto digest = DownloadToFile(server_.URL("/t.zip"), dest, Short());
    ASSERT_FALSE(digest);
    EXPECT_THAT(digest.error().Message(), StartsWith("create " + dest + ": "));
  }
  EXPECT_EQ(core::testing::ReadText(victim), "keep me");
}

// The whole road of an archive before unpacking: digest, then signature, each refusal before
// anything is trusted.
TEST_F(ServerTest, DownloadVerifiedChecksDigestThenSignature) {
  const std::string archive = "PK\x03\x04 the release";
  std::string tampered = archive;
  // Index 5 is the t after the four leading bytes and the space; flipping its low bit makes it u
  // and keeps the length, so the size cannot give the change away.
  tampered[5] ^= 1;
  server_.Set("/t.zip", Ok(archive));
  server_.Set("/tampered.zip", Ok(tampered));
  TestKey trusted, other;
  // Turned to upper case below to show that the digest is compared without regard to letter case.
  std::string upper = Hex(archive);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // The tampered archive comes with a digest that fits it, so the digest check passes and the
  // signature has to stop it. Faults visible in the manifest, such as an absent digest or
  // signature or a version that is not newer, are refused without a request; a wrong digest or key
  // shows once the bytes are there.
  struct Case {
    std::string name, path, sha256, signature, version;
    std::string wantError;    // empty: success
    bool wantRequest = true;  // whether the archive was fetched at all
  } cases[] = {
      {"good", "/t.zip", Hex(archive), trusted.Sign(archive), "0.8.0", ""},
      {"digest in upper case", "/t.zip", upper, trusted.Sign(archive), "0.8.0", ""},
      {"digest with a trailing line feed", "/t.zip", Hex(archive) + "\n", trusted.Sign(archive),
       "0.8.0", ""},
      {"digest mismatch", "/t.zip", Hex("other"), trusted.Sign(archive), "0.8.0",
       "checksum mismatch: got " + Hex(archive) + ", want " + Hex("other")},
      {"digest missing", "/t.zip", "", trusted.Sign(archive), "0.8.0",
       "update has no SHA-256 digest; refusing to install it", false},
      {"signature absent", "/t.zip", Hex(archive), "", "0.8.0",
       "update is not signed; refusing to install it", false},
      {"signed with another key", "/t.zip", Hex(archive), other.Sign(archive), "0.8.0",
       "update signature does not match the archive: refusing to install it"},
      // Whoever can change the archive can change the manifest's digest, but not sign.
      {"archive tampered, digest to match", "/tampered.zip", Hex(tampered), trusted.Sign(archive),
       "0.8.0", "update signature does not match the archive: refusing to install it"},
      {"version equal to the running one", "/t.zip", Hex(archive), trusted.Sign(archive), "0.7.0",
       "version 0.7.0 is not newer than the running version 0.7.0", false},
      {"older version", "/t.zip", Hex(archive), trusted.Sign(archive), "0.6.0",
       "version 0.6.0 is not newer than the running version 0.7.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = server_.Requests().size();
    const Update update{c.version, Asset{server_.URL(c.path), c.sha256, c.signature}};
    const std::string dest = dir_ / (c.name + ".zip");
    // The options supply the running version and the public key, so the outcome does not depend on
    // those of the build.
    core::Status st =
        DownloadVerified(update, dest, ApplyOptions{"0.7.0", trusted.PublicBase64(), Short()});
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
      EXPECT_EQ(core::testing::ReadText(dest), archive);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.wantError);
    }
    EXPECT_EQ(server_.Requests().size() > before, c.wantRequest);
  }
}

TEST_F(ServerTest, ABuildWithoutAKeyRefusesBeforeDownloading) {
  server_.Set("/t.zip", Ok("x"));
  TestKey key;
  // Version, digest and signature are in order, so the refusal can come only from the key missing
  // in the options.
  const Update update{"0.8.0", Asset{server_.URL("/t.zip"), Hex("x"), key.Sign("x")}};
  core::Status st = DownloadVerified(update, dir_ / "u.zip", ApplyOptions{"0.7.0", "", Short()});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            "this build has no update signing key; it cannot install updates");
  EXPECT_THAT(server_.Requests(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "u.zip"));
}

TEST(ManifestURLTest, EnvironmentFirstThenTheBuildsDefault) {
  {
    // Blanks and the line feed around the value are trimmed before it is used.
    core::testing::ScopedEnv env("TESSALY_UPDATE_URL", "  http://127.0.0.1:9/latest.json\n");
    EXPECT_EQ(ManifestURL(), "http://127.0.0.1:9/latest.json");
  }
  // A variable holding nothing but blanks counts as unset.
  for (std::optional<std::string> unset :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    core::testing::ScopedEnv env("TESSALY_UPDATE_URL", unset);
    EXPECT_THAT(ManifestURL(), StartsWith("https://"));
    EXPECT_THAT(ManifestURL(), HasSubstr("/tessaly/latest.json"));
  }
}

TEST(StatusLineTest, TheAboutTabsSentences) {
  using R = core::Result<std::optional<Update>>;
  const R failed = std::unexpected(core::Error("manifest: HTTP 404"));
  const R none = std::optional<Update>();
  const R newer = std::optional<Update>(Update{"0.8.0", {}});
  EXPECT_EQ(StatusLine(failed, "0.7.0", true, "/x"), "Update check failed: manifest: HTTP 404");
  // With nothing to install, a copy outside the installed app still gets the plain up-to-date
  // sentence.
  EXPECT_EQ(StatusLine(none, "0.7.0", false, "/x"), "You're up to date (v0.7.0).");
  EXPECT_EQ(StatusLine(newer, "0.7.0", true, "/x"), "Version 0.8.0 is available (you have 0.7.0).");
  EXPECT_EQ(StatusLine(newer, "0.7.0", false, "/home/u/.local/share/tessaly"),
            "Version 0.8.0 is available, but auto-update only works from the installed app in "
            "/home/u/.local/share/tessaly.");
}

}  // namespace
}  // namespace tessaly::update
