// Apply's refusals that come before any download: they must leave no request on the wire and no
// folder on disk. (The whole road, from download to relaunch, is the end-to-end update test.)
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

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(ApplyTest, RefusesBeforeDownloadingWhatCannotBeInstalled) {
  testing::TestHTTPServer server;
  ASSERT_NE(server.port(), 0);
  server.Set("/t.zip", testing::Ok("archive"));
  core::testing::TempDir tmp;
  core::testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  testing::TestKey key;
  Sha256 h;
  h.Add("archive");
  const Asset good{server.URL("/t.zip"), h.FinishHex(), key.Sign("archive")};

  struct Case {
    std::string name;
    Update update;
    std::string publicKey, wantError;
  } cases[] = {
      {"build without a key",
       {"0.8.0", good},
       "",
       "this build has no update signing key; it cannot install updates"},
      {"same version",
       {"0.7.0", good},
       key.PublicBase64(),
       "version 0.7.0 is not newer than the running version 0.7.0"},
      {"no digest",
       {"0.8.0", Asset{good.url, "", good.signature}},
       key.PublicBase64(),
       "update has no SHA-256 digest; refusing to install it"},
      {"not signed",
       {"0.8.0", Asset{good.url, good.sha256, ""}},
       key.PublicBase64(),
       "update is not signed; refusing to install it"},
      // This test program is no installed app.
      {"not installed",
       {"0.8.0", good},
       key.PublicBase64(),
       "not running from the installed app ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Status st =
        ApplyWith(c.update, {"--check-update"}, ApplyOptions{"0.7.0", c.publicKey, Limits{}});
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), StartsWith(c.wantError));
  }
  EXPECT_THAT(server.Requests(), IsEmpty());
  EXPECT_THAT(core::testing::TreeBytes(tmp.path()), IsEmpty());
}

// The new app runs once before the swap: it must start, and say the version the manifest names,
// which must be newer than the running one. No shell stands between: the path (with quotes,
// blanks and a dollar sign here) is the program itself.
TEST(CheckNewVersionTest, TheNewAppMustRunAndBeTheVersionPromised) {
  core::testing::TempDir tmp;
  const std::filesystem::path dir = tmp / "it's a $HOME `x`";
  // A 64-byte x86-64 ELF header and nothing else: it passes a look at the header, not a start.
  std::string stub(64, '\0');
  stub.replace(0, 7,
               "\x7f"
               "ELF\x02\x01\x01");
  stub[16] = 2;   // ET_EXEC
  stub[18] = 62;  // EM_X86_64
  stub[20] = 1;   // EV_CURRENT
  struct Case {
    std::string name, program;  // program: a shell script's body, or the raw bytes with raw
    std::string manifestVersion, wantError;  // wantError: a part of it; empty: accepted
    bool raw = false;
  } cases[] = {
      {"promised version", "echo 'tessaly 0.8.0'", "0.8.0", ""},
      {"promised version with a leading v", "echo 'tessaly 0.8.0'", "v0.8.0", ""},
      {"rollback: an older build served as newer", "echo 'tessaly 0.6.0'", "9.0.0",
       "the archive holds version 0.6.0, not the 9.0.0 that the manifest names"},
      {"the running version served as newer", "echo 'tessaly 0.7.0'", "0.8.0",
       "the archive holds version 0.7.0, not the 0.8.0 that the manifest names"},
      {"not newer than the running one", "echo 'tessaly 0.7.0'", "0.7.0",
       "the archive holds version 0.7.0, which is not newer than the running version 0.7.0"},
      {"fails", "echo broken >&2; exit 3", "0.8.0", "--version failed with exit status 3"},
      {"crashes", "kill -SEGV $$", "0.8.0", "--version was killed by signal 11"},
      {"hangs", "exec sleep 30", "0.8.0", "--version did not finish within 1 s"},
      {"prints garbage", "printf 'tessaly \\033[2J9.0.0\\n'", "9.0.0",
       "--version printed \"tessaly \\x1b[2J9.0.0\", not a version"},
      {"prints nothing", "true", "0.8.0", "--version printed \"\", not a version"},
      {"ELF stub", stub, "0.8.0", "--version", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path exe = dir / c.name / "tessaly";
    core::testing::WriteText(exe, c.raw ? c.program : "#!/bin/sh\n" + c.program + "\n");
    ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
    core::Status st = CheckNewVersion(exe, Update{c.manifestVersion, {}}, "0.7.0",
                                      std::chrono::milliseconds(1000));
    if (c.wantError.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_THAT(st.error().Message(), HasSubstr(c.wantError));
    }
  }
}

}  // namespace
}  // namespace tessaly::update
