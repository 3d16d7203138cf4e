/*
 * Runs the generated swap script in bash on throwaway apps whose folder names are full of shell
 * syntax, then judges it by what the relaunched app recorded and what is left on disk. Installs
 * builds the old and new apps, ShortLivedChild stands in for the running process that the script
 * must outwait, and a fake mv makes either move fail. Other cases stop before a script is started
 * and check that the installed folder is unchanged. The macOS script is only read and parsed, not
 * run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "core/testing.h"
#include "installed/installed.h"
#include "installed/installed_internal.h"

extern char** environ;

namespace tessaly::installed {
namespace {
namespace fs = std::filesystem;
using core::testing::FakePrograms;
using core::testing::ReadText;
using core::testing::TempDir;
using core::testing::TreeBytes;
using core::testing::WriteText;

// Characters a shell would act on if a path in the script escaped its quoting.
const std::string kNasty = "it's $(touch pwned) `touch pwned2` back\\slash  sp\nline \"dq\" *";

// Names of the direct entries only; as a set, two listings compare equal whatever order the folder
// is read in.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A short-lived child for the script to wait on: it writes `ended` as its last act. Reaped on
// destruction.
class ShortLivedChild {
 public:
  explicit ShortLivedChild(const std::string& ended) {
    // The path goes between plain single quotes, so it must not contain one; Installs keeps
    // `ended` out of the folders named with kNasty.
    const std::string cmd = "sleep 0.5; : > '" + ended + "'";
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(cmd.c_str()), nullptr};
    // A pid of 0 marks a failed spawn. The test must check for it, because waitPid 0 would make
    // the script wait for the test process itself.
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    // The child is reaped as soon as it exits. Left as a zombie it could still answer the script's
    // kill -0, and the script would go on waiting. The lambda copies the pid, so the thread does
    // not touch the object.
    reaper_ = std::thread([pid = pid_] {
      int status;
      if (pid > 0) ::waitpid(pid, &status, 0);
    });
  }
  // Blocks until the child has exited; a thread destroyed without a join would end the program.
  ~ShortLivedChild() { reaper_.join(); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  std::thread reaper_;
};

// An installed app and a new one in folders whose names hold kNasty; each app's `tessaly` is a
// script recording its version, its arguments and whether the waited-for child had ended.
struct Installs {
  // Declared first because the paths below are built from it, and members are initialized in order
  // of declaration.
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
  // The fake app writes its version, each argument in brackets, "ended" if the child's file
  // exists, and a closing "end". Started with one argument --flag after the child ended, version
  // new records the lines new, [--flag], ended, end.
  std::string AppScript(const std::string& version) const {
    return "#!/bin/sh\n{ echo " + version +
           "; for a in \"$@\"; do echo \"[$a]\"; done; [ -e '" + ended +
           "' ] && echo ended; echo end; } > '" + ran + "'\n";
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
      // The shell creates the file before it has written everything, so only text with the closing
      // line counts as complete.
      if (text.ends_with("end\n")) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Matches no expected record, so a relaunch that did not happen shows up plainly in the failed
    // comparison.
    return "<no relaunch>";
  }
};

const std::vector<std::string> kArgs = {"--flag", "it's $(y) `z` \\ \"q\"", "a  b\nc"};
// The brackets show where each argument starts and stops: the last one keeps its double space and
// newline inside a single pair, while an argument split by the shell would show up as two.
const std::string kArgsSeen = "[--flag]\n[it's $(y) `z` \\ \"q\"]\n[a  b\nc]\n";

TEST(ShellQuote, BashReadsEveryCharacterLiterally) {
  for (const std::string& s : {kNasty, std::string(""), std::string("'"), std::string("''\\'"),
                               std::string("$HOME ${x} !! ~ \t; | & > <")}) {
    // printf %s adds no newline, so the output can be compared with the input byte for byte. Empty
    // stderr shows that bash did not complain about the text either.
    auto r = core::RunProcess("/bin/bash", {"-c", "printf %s " + internal::ShellQuote(s)});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, s);
    EXPECT_EQ(r->err, "");
  }
}

struct SwapCase {
  std::string label;
  std::string mvFake;  // body of a fake `mv` put first on PATH; empty for the real one
  std::string version;  // the version that must be relaunched and installed afterwards
  std::string logged;   // a part of the script's log
};

TEST(SwapAndRelaunch, SwapsOrRestoresAndRelaunchesWithTheArguments) {
  // Ends with ;; because it is pasted in as the body of a case branch.
  const std::string failing = "echo 'mv: injected failure' >&2; exit 1;;";
  // The Linux script calls mv -T -- source destination, so the source is $3 and the destination
  // $4. The first fake fails only when the destination is the backup, the second only when the
  // source is the staged app. Moving the backup home has the backup as $3 and the target as $4,
  // matches neither pattern and reaches the real mv.
  const std::vector<SwapCase> cases = {
      {"swap succeeds", "", "new", ""},
      {"moving the old app aside fails",
       "case \"$4\" in */.tessaly-backup-*/app) " + failing + " esac\nexec /bin/mv \"$@\"", "old",
       "could not move the old app aside"},
      {"moving the new app in fails",
       "case \"$3\" in */.tessaly-staged-*) " + failing + " esac\nexec /bin/mv \"$@\"", "old",
       "could not move the new app in"},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.label);
    Installs in;
    std::optional<FakePrograms> fakes;
    if (!c.mvFake.empty()) {
      fakes.emplace();
      // Must come before the swap starts, since the script finds mv through the PATH it inherits.
      fakes->Add("mv", c.mvFake);
    }
    const auto before = Listing(in.parent);
    const auto neighbour = TreeBytes(in.parent + "/neighbour");
    ShortLivedChild child(in.ended);
    ASSERT_GT(child.pid(), 0);

    // start keeps its default of true, so the script is already running, detached, when this
    // returns.
    auto files = internal::SwapAndRelaunchWith(
        in.running, in.fresh, kArgs,
        {.platform = internal::Platform::kLinux, .waitPid = child.pid(), .tempBase = in.privateBase});
    ASSERT_TRUE(files) << files.error().Message();
    // The new app is staged beside the old one before anything is swapped.
    EXPECT_EQ(files->staged.parent_path(), fs::path(in.parent));
    EXPECT_EQ(files->privateDir.parent_path(), fs::path(in.privateBase));
    EXPECT_EQ(fs::status(files->privateDir).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(files->script).permissions(), fs::perms::owner_all);

    // One comparison covers the version, the arguments and the order of events: "ended" is
    // recorded only if the app was started after the child had finished, so a script that did not
    // wait fails here.
    EXPECT_EQ(in.WaitForRelaunch(), c.version + "\n" + kArgsSeen + "ended\nend\n");
    EXPECT_EQ(ReadText(in.running + "/tessaly"), in.AppScript(c.version));
    // The script may still be tidying up after starting the app: wait for it to leave the
    // parent as it was.
    for (int i = 0; i < 200 && Listing(in.parent) != before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Equal listings mean the staged and backup folders are both gone and the app is back under
    // its own name, after a swap and after a restore alike.
    EXPECT_EQ(Listing(in.parent), before);
    EXPECT_EQ(TreeBytes(in.parent + "/neighbour"), neighbour);
    // The private folder is the one thing left, because it holds the log read next.
    EXPECT_EQ(Listing(in.privateBase), std::set<std::string>{files->privateDir.filename()});
    const std::string log = ReadText(files->log.string());
    if (!c.logged.empty()) {
      EXPECT_THAT(log, ::testing::HasSubstr(c.logged));
    }
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("could not restore")));
    // kNasty contains commands that would create these files. The names are relative, so this
    // looks in the test's own working directory.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
  }
}

TEST(SwapAndRelaunch, FailuresBeforeTheScriptLeaveTheInstalledAppAlone) {
  struct Case {
    std::string label;
    // Breaks one precondition after the apps are built and before the call.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installs in;
    c.spoil(in);
    // Taken after spoil, so a difference can come only from the call under test.
    const auto before = TreeBytes(in.parent);
    auto r = internal::SwapAndRelaunchWith(in.running, in.fresh, kArgs,
                                           {.platform = internal::Platform::kLinux,
                                            .waitPid = 0,
                                            .tempBase = in.privateBase},
                                           /*start=*/false);
    // The three cases fail in the checks or while the private folder is made, before anything is
    // staged beside the app.
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().Message(), ::testing::HasSubstr(c.error));
    EXPECT_EQ(TreeBytes(in.parent), before);
  }
}

// The apps keep their Linux layout here, which works because the swap code checks only that both
// are folders and does not look inside.
TEST(SwapAndRelaunch, MacScriptOpensTheBundleAndClearsQuarantine) {
  Installs in;
  auto files = internal::SwapAndRelaunchWith(
      in.running, in.fresh, {"--after-update"},
      {.platform = internal::Platform::kDarwin, .waitPid = 0, .tempBase = in.privateBase},
      /*start=*/false);
  ASSERT_TRUE(files) << files.error().Message();
  const std::string script = ReadText(files->script.string());
  EXPECT_THAT(script, ::testing::HasSubstr("xattr -dr com.apple.quarantine \"$target\""));
  // Arguments are quoted even when they hold nothing special.
  EXPECT_THAT(script, ::testing::HasSubstr("open -n \"$target\" --args '--after-update'"));
  EXPECT_THAT(script, ::testing::HasSubstr("target=" + internal::ShellQuote(in.running) + "\n"));
  // bash -n parses the script without running it, so neither open nor xattr has to exist on the
  // machine.
  auto check = core::RunProcess("/bin/bash", {"-n", files->script.string()});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->exitStatus, 0) << check->err;
}

}  // namespace
}  // namespace tessaly::installed
