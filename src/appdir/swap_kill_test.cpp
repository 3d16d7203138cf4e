// The swap script killed (SIGKILL, as by a power cut or a forced logout) at each of its steps: the
// installed app and the new one must each stay whole, old or new and never a mix of the two, and
// the other one must be whole beside it, where the next update's clean-up removes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appdir/appdir_internal.h"
#include "appdir/swap_test_support.h"
#include "core/testing.h"

extern char** environ;

namespace tessaly::appdir {
namespace {
namespace fs = std::filesystem;
using core::testing::FakePrograms;
using core::testing::TempDir;
using core::testing::TreeBytes;
using core::testing::WriteText;
using tessaly::appdir::testing::Listing;

void MakeApp(const std::string& dir, const std::string& version) {
  WriteText(dir + "/tessaly", "#!/bin/sh\necho " + version + "\n");
  ::chmod((dir + "/tessaly").c_str(), 0755);
  WriteText(dir + "/tessaly-install.json", "{\"asset\":\"linux-x86_64\"}");
  WriteText(dir + "/share/plugin/Tessaly.lua", "-- plugin " + version + "\n");
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

struct KillCase {
  const char* name;
  bool exchange;      // false: the file system "cannot exchange" (the exchanger exits 3)
  int killAfter;      // SIGKILL the script after its n-th step (the exchange or an mv); 0: while
                      // it waits for the app
  const char* oldAt;  // where each app is afterwards: "target" (the installed path), "staged"
  const char* newAt;  // or "backup" (the app folder in the backup folder)
};

TEST(SwapKilled, EveryAppStaysWholeAtEachStep) {
  const KillCase cases[] = {
      {"while waiting for the app to quit", true, 0, "target", "staged"},
      // One atomic exchange: at every moment a whole app is at the installed path.
      {"right after the exchange", true, 1, "staged", "target"},
      // Two renames where the file system cannot exchange: between them nothing is at the
      // installed path, and the old app is whole in the backup folder.
      {"falling back, after moving the old app aside", false, 1, "backup", "staged"},
      {"falling back, after moving the new app in", false, 2, "backup", "target"},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string parent = t / "apps", running = parent + "/tessaly";
    const std::string fresh = t / "download/tessaly", counter = t / "step-count";
    MakeApp(running, "old");
    MakeApp(fresh, "new");
    const auto oldApp = TreeBytes(running);
    const auto newApp = TreeBytes(fresh);
    fs::create_directories(t / "priv");

    // Each step counts itself and kills the script (its parent) when it is the chosen one.
    FakePrograms fakes;
    const std::string countAndKill =
        "n=$(($(cat '" + counter + "' 2>/dev/null || echo 0) + 1)); echo $n > '" + counter +
        "'\n[ $n = " + std::to_string(c.killAfter) + " ] && kill -KILL $PPID\n";
    fakes.Add("mv", "/bin/mv \"$@\" || exit $?\n" + countAndKill + "exit 0");
    fakes.Add("exchange", c.exchange ? internal::ShellQuote(TESSALY_TEST_EXCHANGER) +
                                           " \"$@\" || exit $?\n" + countAndKill + "exit 0"
                                     : "exit 3");
    // The app the script waits for: it quits at once unless the kill comes while waiting.
    const pid_t app = Spawn({"/bin/sleep", c.killAfter == 0 ? "30" : "0"});
    ASSERT_GT(app, 0);
    auto files = internal::SwapAndRelaunchWith(running, fresh, {},
                                               {.platform = internal::Platform::kLinux,
                                                .waitPid = app,
                                                .tempBase = t / "priv",
                                                .exchanger = fakes.dir() + "/exchange"},
                                               /*start=*/false);
    ASSERT_TRUE(files) << files.error().Message();
    int status = 0;
    if (c.killAfter == 0) {
      const pid_t script = Spawn({"/bin/bash", files->script.string()});
      ASSERT_GT(script, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(script, SIGKILL);
      ASSERT_EQ(::waitpid(script, &status, 0), script);
      ::kill(app, SIGKILL);
      ::waitpid(app, nullptr, 0);
    } else {
      ::waitpid(app, nullptr, 0);
      const pid_t script = Spawn({"/bin/bash", files->script.string()});
      ASSERT_GT(script, 0);
      ASSERT_EQ(::waitpid(script, &status, 0), script);
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // Each version whole where the kill left it; nothing at the installed path only between
    // the fallback's two renames.
    const std::map<std::string, std::string> where = {
        {"target", running},
        {"staged", files->staged.string()},
        {"backup", files->backupHolder.string() + "/app"}};
    EXPECT_EQ(TreeBytes(where.at(c.oldAt)), oldApp);
    EXPECT_EQ(TreeBytes(where.at(c.newAt)), newApp);
    const bool appInstalled = std::string(c.oldAt) == "target" || std::string(c.newAt) == "target";
    EXPECT_EQ(fs::exists(running), appInstalled);

    // The next update (the script and the app it waited for have ended) removes the copy left
    // beside the installed app, and nothing else.
    if (appInstalled) {
      const auto installed = TreeBytes(running);
      internal::RemoveLeftovers(parent);
      EXPECT_EQ(Listing(parent), std::set<std::string>{"tessaly"});
      EXPECT_EQ(TreeBytes(running), installed);
    }
  }
}

}  // namespace
}  // namespace tessaly::appdir
