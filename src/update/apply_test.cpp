// Apply's refusals that come before any download: they must leave no request on the wire and no
// folder on disk. (The whole road, from download to relaunch, is the end-to-end update test.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing.h"
#include "update/test_http_server.h"
#include "update/test_keys.h"
#include "update/update.h"
#include "update/verify.h"

namespace tessaly::update {
namespace {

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

}  // namespace
}  // namespace tessaly::update
