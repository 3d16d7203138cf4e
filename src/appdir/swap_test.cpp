#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appdir/appdir.h"
#include "appdir/appdir_internal.h"
#include "appdir/swap_test_support.h"
#include "core/process.h"
#include "core/testing.h"

extern char** environ;

namespace tessaly::appdir {
namespace {
namespace fs = std::filesystem;
using core::testing::FakePrograms;
using core::testing::ReadText;
using core::testing::TempDir;
using core::testing::TreeBytes;
using core::testing::WriteText;
using tessaly::appdir::testing::Listing;

// Characters a shell would act on if a path in the script escaped its quoting.
const std::string kNasty = "it's $(touch pwned) `touch pwned2` back\\slash  sp\nline \"dq\" *";

// A short-lived child for the script to wait on: it writes `ended` as its last act. Reaped on
// destruction.
class ShortLivedChild {
 public:
  explicit ShortLivedChild(const std::string& ended) {
    const std::string cmd = "sleep 0.5; : > '" + ended + "'";
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(cmd.c_str()), nullptr};
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    reaper_ = std::thread([pid = pid_] {
      int status;
      if (pid > 0) ::waitpid(pid, &status, 0);
    });
  }
  ~ShortLivedChild() { reaper_.join(); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::thread reaper_;
};

// An installed app and a new one in folders whose names hold kNasty; each app's `tessaly` is a
// script recording its version, its arguments and whether the waited-for child had ended.
struct Installs {
  TempDir t;
  std::string parent = t / ("apps " + kNasty);
  std::string running = parent + "/tessaly";
  std::string fresh = t / ("download $(x) " + kNasty + "/extract/tessaly");
  std::string privateBase = t / ("priv 'q' " + kNasty);
  std::string ran = t / "ran";
  std::string ended = t / "ended";

  Installs() {
    MakeApp(running, "old");
    MakeApp(fresh, "new");
    WriteText(parent + "/neighbour/keep.txt", "untouched");
    fs::create_directories(privateBase);
  }
  std::string AppScript(const std::string& version) const {
    return "#!/bin/sh\n{ echo " + version + "; for a in \"$@\"; do echo \"[$a]\"; done; [ -e '" +
           ended + "' ] && echo ended; echo end; } > '" + ran + "'\n";
  }
  void MakeApp(const std::string& dir, const std::string& version) const {
    WriteText(dir + "/tessaly", AppScript(version));
    ::chmod((dir + "/tessaly").c_str(), 0755);
    WriteText(dir + "/tessaly-install.json", "{\"asset\":\"linux-x86_64\"}");
  }
  // What the relaunched app recorded, once it finished writing (bounded wait).
  std::string WaitForRelaunch() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadText(ran);
      if (text.ends_with("end\n")) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "<no relaunch>";
  }
};

const std::vector<std::string> kArgs = {"--flag", "it's $(y) `z` \\ \"q\"", "a  b\nc"};
const std::string kArgsSeen = "[--flag]\n[it's $(y) `z` \\ \"q\"]\n[a  b\nc]\n";

TEST(ShellQuote, BashReadsEveryCharacterLiterally) {
  for (const std::string& s : {kNasty, std::string(""), std::string("'"), std::string("''\\'"),
                               std::string("$HOME ${x} !! ~ \t; | & > <")}) {
    auto r = core::RunProcess("/bin/bash", {"-c", "printf %s " + internal::ShellQuote(s)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, s);
    EXPECT_EQ(r->err, "");
  }
}

struct SwapCase {
  std::string label;
  std::string exchangeFake;  // body of a script run instead of the exchanger; empty: the real one
  std::string mvFake;        // body of a fake `mv` put first on PATH; empty for the real one
  std::string version;       // the version that must be relaunched and installed afterwards
  std::string logged;        // a part of the script's log
};

TEST(SwapAndRelaunch, SwapsOrRestoresAndRelaunchesWithTheArguments) {
  const std::string failing = "echo 'mv: injected failure' >&2; exit 1;;";
  const std::string cannotExchange =
      "echo 'tessaly --swap-exchange: exchange: invalid argument' >&2; exit 3";
  const std::string fallback = "moving the old app aside and then the new one in instead";
  const std::vector<SwapCase> cases = {
      {"the folders are exchanged", "", "", "new", ""},
      {"the exchange fails", "echo 'exchange: permission denied' >&2; exit 1", "", "old",
       "could not exchange the old app for the new one"},
      {"the file system cannot exchange: two renames", cannotExchange, "", "new", fallback},
      {"falling back, moving the old app aside fails", cannotExchange,
       "case \"$4\" in */.tessaly-backup-*/app) " + failing + " esac\nexec /bin/mv \"$@\"", "old",
       "could not move the old app aside"},
      {"falling back, moving the new app in fails", cannotExchange,
       "case \"$3\" in */.tessaly-staged-*) " + failing + " esac\nexec /bin/mv \"$@\"", "old",
       "could not move the new app in"},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.label);
    Installs in;
    FakePrograms fakes;
    if (!c.mvFake.empty()) fakes.Add("mv", c.mvFake);
    std::string exchanger = TESSALY_TEST_EXCHANGER;
    if (!c.exchangeFake.empty()) {
      fakes.Add("exchange", c.exchangeFake);
      exchanger = fakes.dir() + "/exchange";
    }
    const auto before = Listing(in.parent);
    const auto neighbour = TreeBytes(in.parent + "/neighbour");
    ShortLivedChild child(in.ended);
    ASSERT_GT(child.pid(), 0);

    auto files = internal::SwapAndRelaunchWith(in.running, in.fresh, kArgs,
                                               {.platform = internal::Platform::kLinux,
                                                .waitPid = child.pid(),
                                                .tempBase = in.privateBase,
                                                .exchanger = exchanger});
    ASSERT_TRUE(files) << files.error().Message();
    // The new app is staged beside the old one before anything is swapped.
    EXPECT_EQ(files->staged.parent_path(), fs::path(in.parent));
    EXPECT_EQ(files->privateDir.parent_path(), fs::path(in.privateBase));
    EXPECT_EQ(fs::status(files->privateDir).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(files->script).permissions(), fs::perms::owner_all);

    EXPECT_EQ(in.WaitForRelaunch(), c.version + "\n" + kArgsSeen + "ended\nend\n");
    EXPECT_EQ(ReadText(in.running + "/tessaly"), in.AppScript(c.version));
    // The script may still be tidying up after starting the app: wait for it to leave the
    // parent as it was.
    for (int i = 0; i < 200 && Listing(in.parent) != before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Listing(in.parent), before);
    EXPECT_EQ(TreeBytes(in.parent + "/neighbour"), neighbour);
    EXPECT_EQ(Listing(in.privateBase), std::set<std::string>{files->privateDir.filename()});
    const std::string log = ReadText(files->log.string());
    if (!c.logged.empty()) {
      EXPECT_THAT(log, ::testing::HasSubstr(c.logged));
    } else {
      EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("tessaly update:")));
    }
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("could not restore")));
    // The exchanger's reason reaches the log.
    if (c.exchangeFake == cannotExchange) {
      EXPECT_THAT(log, ::testing::HasSubstr("invalid argument"));
    }
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
  }
}

TEST(SwapExchange, ExchangesTwoEntriesInOneStepOrChangesNothing) {
  TempDir t;
  const std::string a = t / "a", b = t / "b";
  WriteText(a + "/tessaly", "old");
  WriteText(b + "/tessaly", "new");
  WriteText(b + "/share/x", "x");
  const auto treeA = TreeBytes(a), treeB = TreeBytes(b);
  struct Case {
    std::string label;
    std::vector<std::string> args;
    int exit;
    std::string error;  // a part of standard error; "" for none
  };
  const std::vector<Case> cases = {
      {"two folders", {a, b}, 0, ""},
      {"the second is missing", {a, t / "none"}, 1, "exchange " + a + " and " + (t / "none")},
      {"one path only", {a}, 2, "needs two paths"},
      {"an empty path", {a, ""}, 2, "needs two paths"},
  };
  bool swapped = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {kSwapExchangeFlag};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = core::RunProcess(TESSALY_TEST_EXCHANGER, args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exitStatus, c.exit);
    if (c.error.empty()) {
      EXPECT_EQ(r->err, "");
    } else {
      EXPECT_THAT(r->err, ::testing::StartsWith("tessaly --swap-exchange: "));
      EXPECT_THAT(r->err, ::testing::HasSubstr(c.error));
    }
    if (c.exit == 0) swapped = !swapped;
    EXPECT_EQ(TreeBytes(a), swapped ? treeB : treeA);
    EXPECT_EQ(TreeBytes(b), swapped ? treeA : treeB);
  }
}

// Pairs of folders as an update leaves them beside the installed app, owned or not, among
// entries that only look like them.
TEST(SwapAndRelaunch, RemovesLeftoversOfKilledUpdatesButNotOfOneAtWork) {
  Installs in;
  const std::string p = in.parent + "/";
  // A process that ended (its id is free again) and one that still runs.
  const pid_t ended = [] {
    pid_t pid = 0;
    std::vector<char*> argv = {const_cast<char*>("/bin/true"), nullptr};
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv.data(), environ) != 0) return 0;
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  pid_t running = 0;
  std::vector<char*> argv = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawn(&running, "/bin/sleep", nullptr, nullptr, argv.data(), environ), 0);
  ASSERT_GT(ended, 0);

  // Killed after the swap's first step: the old app whole in the backup folder.
  in.MakeApp(p + ".tessaly-backup-dead01/app", "old");
  WriteText(p + ".tessaly-backup-dead01/owner", std::to_string(ended) + "\n");
  in.MakeApp(p + ".tessaly-staged-dead01", "new");
  // A staged copy without its backup folder (made by an older version, or killed early), and a
  // backup folder killed before its owner was written.
  in.MakeApp(p + ".tessaly-staged-Xy7Q2a", "new");
  fs::create_directories(p + ".tessaly-backup-empty1");
  // An update at work: the app it waits for ended, the script that took over has not.
  in.MakeApp(p + ".tessaly-staged-live01", "new");
  WriteText(p + ".tessaly-backup-live01/owner",
            std::to_string(ended) + "\n" + std::to_string(running) + "\n");
  // Only look like ours: a link to a folder elsewhere, a file, other names.
  WriteText(in.t / "elsewhere/keep.txt", "keep");
  fs::create_directory_symlink(in.t / "elsewhere", p + ".tessaly-staged-link01");
  WriteText(p + ".tessaly-backup-file01", "a file");
  fs::create_directories(p + ".tessaly-staged");
  fs::create_directories(p + "tessaly-staged-abc");
  const auto kept = std::set<std::string>{"tessaly",
                                          "neighbour",
                                          ".tessaly-staged-live01",
                                          ".tessaly-backup-live01",
                                          ".tessaly-staged-link01",
                                          ".tessaly-backup-file01",
                                          ".tessaly-staged",
                                          "tessaly-staged-abc"};
  const auto liveStaged = TreeBytes(p + ".tessaly-staged-live01");
  const auto neighbour = TreeBytes(p + "neighbour");

  auto files = internal::SwapAndRelaunchWith(in.running, in.fresh, kArgs,
                                             {.platform = internal::Platform::kLinux,
                                              .waitPid = running,
                                              .tempBase = in.privateBase,
                                              .exchanger = TESSALY_TEST_EXCHANGER},
                                             /*start=*/false);
  ASSERT_TRUE(files) << files.error().Message();
  auto expected = kept;
  expected.insert(files->staged.filename());
  expected.insert(files->backupHolder.filename());
  EXPECT_EQ(Listing(in.parent), expected);
  EXPECT_EQ(TreeBytes(p + ".tessaly-staged-live01"), liveStaged);
  EXPECT_EQ(TreeBytes(p + "neighbour"), neighbour);
  EXPECT_EQ(ReadText(in.t / "elsewhere/keep.txt"), "keep");
  // The new pair shares one suffix, and its owner is the process the script waits for.
  EXPECT_EQ(files->staged.filename().string().substr(std::strlen(internal::kStagedPrefix)),
            files->backupHolder.filename().string().substr(std::strlen(internal::kBackupPrefix)));
  EXPECT_EQ(ReadText(files->backupHolder.string() + "/owner"), std::to_string(running) + "\n");

  // Once that process has ended, both pairs it owned are leftovers too.
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  const auto removed = internal::RemoveLeftovers(in.parent);
  EXPECT_EQ(removed.size(), 4u);
  auto after = kept;
  after.erase(".tessaly-staged-live01");
  after.erase(".tessaly-backup-live01");
  EXPECT_EQ(Listing(in.parent), after);
}

TEST(SwapAndRelaunch, NewAppOnAnotherVolumeIsCopiedInWithLinksAndModes) {
  Installs in;
  std::string other = "/dev/shm/tessaly-test-XXXXXX";
  if (!fs::is_directory("/dev/shm") || ::mkdtemp(other.data()) == nullptr) {
    GTEST_SKIP() << "no second volume at /dev/shm";
  }
  struct stat a {
  }, b{};
  ::stat(other.c_str(), &a);
  ::stat(in.parent.c_str(), &b);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same volume as the temporary folder";
  }
  const std::string fresh = other + "/extract/tessaly";
  in.MakeApp(fresh, "new");
  fs::create_symlink("tessaly", fresh + "/alias");
  ::chmod(fresh.c_str(), 0755);
  ShortLivedChild child(in.ended);
  auto files = internal::SwapAndRelaunchWith(in.running, fresh, {"x"},
                                             {.platform = internal::Platform::kLinux,
                                              .waitPid = child.pid(),
                                              .tempBase = in.privateBase,
                                              .exchanger = TESSALY_TEST_EXCHANGER});
  ASSERT_TRUE(files) << files.error().Message();
  EXPECT_EQ(in.WaitForRelaunch(), "new\n[x]\nended\nend\n");
  EXPECT_EQ(fs::read_symlink(in.running + "/alias"), "tessaly");
  EXPECT_EQ(fs::status(in.running + "/tessaly").permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(in.running).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  fs::remove_all(other);
}

TEST(SwapAndRelaunch, FailuresBeforeTheScriptLeaveTheInstalledAppAlone) {
  struct Case {
    std::string label;
    std::function<void(Installs&)> spoil;
    std::string error;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"new app missing", [](Installs& in) { fs::remove_all(in.fresh); }, "is not a folder"},
      {"private folder's base missing", [](Installs& in) { fs::remove_all(in.privateBase); },
       "create folder"},
      {"new app is a file",
       [](Installs& in) {
         fs::remove_all(in.fresh);
         WriteText(in.fresh, "x");
       },
       "is not a folder"},
      // Renaming a folder into itself fails after the staging folder was made.
      {"new app holds the installed one", [](Installs& in) { in.fresh = in.parent; }, "stage "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installs in;
    c.spoil(in);
    const auto before = TreeBytes(in.parent);
    auto r = internal::SwapAndRelaunchWith(in.running, in.fresh, kArgs,
                                           {.platform = internal::Platform::kLinux,
                                            .waitPid = 0,
                                            .tempBase = in.privateBase,
                                            .exchanger = TESSALY_TEST_EXCHANGER},
                                           /*start=*/false);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(c.error));
    EXPECT_EQ(TreeBytes(in.parent), before);
    if (fs::exists(in.privateBase)) {
      EXPECT_THAT(Listing(in.privateBase), ::testing::IsEmpty());
    }
  }
}

// From the moment the update returns, the app may end at any time: the started script must
// already own the staged and backup folders, or a clean-up at that moment would take them.
TEST(SwapAndRelaunch, TheStartedScriptOwnsTheFoldersBeforeTheCallReturns) {
  Installs in;
  FakePrograms fakes;
  fakes.Add("exchange", "exit 1");  // the swap fails: the old app is started again
  pid_t app = 0;
  std::vector<char*> argv = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawn(&app, "/bin/sleep", nullptr, nullptr, argv.data(), environ), 0);
  auto files = internal::SwapAndRelaunchWith(in.running, in.fresh, {},
                                             {.platform = internal::Platform::kLinux,
                                              .waitPid = app,
                                              .tempBase = in.privateBase,
                                              .exchanger = fakes.dir() + "/exchange"});
  ASSERT_TRUE(files) << files.error().Message();
  std::istringstream owner(ReadText(files->backupHolder.string() + "/owner"));
  long long waited = 0, script = 0;
  owner >> waited >> script;
  EXPECT_EQ(waited, app);
  EXPECT_GT(script, 1);
  EXPECT_NE(script, app);
  EXPECT_EQ(::kill(static_cast<pid_t>(script), 0), 0);
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  EXPECT_EQ(in.WaitForRelaunch(), "old\nend\n");
  for (int i = 0; i < 200 && fs::exists(files->backupHolder); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(fs::exists(files->staged));
  EXPECT_FALSE(fs::exists(files->backupHolder));
}

TEST(SwapAndRelaunch, MacScriptOpensTheBundleAndClearsQuarantine) {
  Installs in;
  auto files = internal::SwapAndRelaunchWith(
      in.running, in.fresh, {"--after-update"},
      {.platform = internal::Platform::kDarwin,
       .waitPid = 0,
       .tempBase = in.privateBase,
       .exchanger = {}},  // this executable, as the installed app's is in an update
      /*start=*/false);
  ASSERT_TRUE(files) << files.error().Message();
  const std::string script = ReadText(files->script.string());
  EXPECT_THAT(
      script,
      ::testing::HasSubstr(
          "exchanger=" + internal::ShellQuote(fs::canonical("/proc/self/exe").string()) + "\n"));
  EXPECT_THAT(script,
              ::testing::HasSubstr("\"$exchanger\" --swap-exchange \"$staged\" \"$target\""));
  EXPECT_THAT(script, ::testing::HasSubstr("xattr -dr com.apple.quarantine \"$target\""));
  EXPECT_THAT(script, ::testing::HasSubstr("open -n \"$target\" --args '--after-update'"));
  EXPECT_THAT(script, ::testing::HasSubstr("target=" + internal::ShellQuote(in.running) + "\n"));
  auto check = core::RunProcess("/bin/bash", {"-n", files->script.string()});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->exitStatus, 0) << check->err;
}

}  // namespace
}  // namespace tessaly::appdir
