// The swap script killed (SIGKILL, as by a power cut or a forced logout) at each of its steps: the
// installed app and the new one must each stay whole, old or new and never a mix of the two, and
// the old app must be findable wherever the kill left it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/testing.h"
#include "installed/installed_internal.h"

extern char** environ;

namespace tessaly::installed {
namespace {
namespace fs = std::filesystem;
using core::testing::FakePrograms;
using core::testing::TempDir;
using core::testing::TreeBytes;
using core::testing::WriteText;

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

// The folder of the one entry of dir whose name starts with prefix, or "" when there is none.
std::string Only(const std::string& dir, const std::string& prefix) {
  std::string found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(prefix)) found = e.path().string();
  }
  return found;
}

struct KillCase {
  const char* name;
  int killAfterMv;       // SIGKILL the script right after its n-th mv; 0: while it waits
  const char* atTarget;  // "old", "new" or "" (nothing at the installed path)
};

TEST(SwapKilled, EveryAppStaysWholeAtEachStep) {
  const KillCase cases[] = {
      {"while waiting for the app to quit", 0, "old"},
      // Two renames swap the folders, so a kill between them leaves nothing at the installed
      // path: the old app is whole in the backup folder beside it, but nothing starts it again.
      {"after moving the old app aside", 1, ""},
      {"after moving the new app in", 2, "new"},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const std::string parent = t / "apps", running = parent + "/tessaly";
    const std::string fresh = t / "download/tessaly", counter = t / "mv-count";
    MakeApp(running, "old");
    MakeApp(fresh, "new");
    const auto oldApp = TreeBytes(running);
    const auto newApp = TreeBytes(fresh);
    fs::create_directories(t / "priv");

    FakePrograms fakes;
    fakes.Add("mv", "/bin/mv \"$@\" || exit $?\nn=$(($(cat '" + counter +
                        "' 2>/dev/null || echo 0) + 1)); echo $n > '" + counter + "'\n[ $n = " +
                        std::to_string(c.killAfterMv) + " ] && kill -KILL $PPID\nexit 0");
    // The app the script waits for: it quits at once unless the kill comes while waiting.
    const pid_t app = Spawn({"/bin/sleep", c.killAfterMv == 0 ? "30" : "0"});
    ASSERT_GT(app, 0);
    auto files = internal::SwapAndRelaunchWith(
        running, fresh, {},
        {.platform = internal::Platform::kLinux, .waitPid = app, .tempBase = t / "priv"},
        /*start=*/false);
    ASSERT_TRUE(files) << files.error().Message();
    int status = 0;
    if (c.killAfterMv == 0) {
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

    // The installed path holds one whole app, or nothing while the old one is moved aside.
    const std::map<std::string, std::map<std::string, std::string>> apps = {{"old", oldApp},
                                                                            {"new", newApp}};
    if (*c.atTarget != '\0') {
      EXPECT_EQ(TreeBytes(running), apps.at(c.atTarget));
    } else {
      EXPECT_FALSE(fs::exists(running));
    }
    // Neither version is lost: the other one is whole in the staged or the backup folder beside.
    const std::string staged = Only(parent, ".tessaly-staged-");
    const std::string holder = Only(parent, ".tessaly-backup-");
    if (std::string(c.atTarget) != "new") {
      EXPECT_EQ(TreeBytes(staged), newApp);
    }
    if (std::string(c.atTarget) != "old") {
      EXPECT_EQ(TreeBytes(holder + "/app"), oldApp);
    }
  }
}

}  // namespace
}  // namespace tessaly::installed
