// The process check on Linux: the name matcher as a table, and the scan of a process table laid
// out as /proc is, with entries that are not processes and processes that end while being read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/testing.h"
#include "setup/claude_internal.h"

namespace tessaly::setup {
namespace {

using core::testing::TempDir;
using core::testing::WriteText;

using namespace std::string_view_literals;

TEST(ProcessNameMatches, AsPgrepDashXAndBeyondTheCommLimit) {
  struct Case {
    std::string_view name, comm, cmdline;
    bool want;
  };
  const Case cases[] = {
      {"gma3", "gma3", "", true},
      {"gma3", "gma3", "/opt/ma/gma3\0--x\0"sv, true},
      {"gma3", "gma3d", "", false},  // longer name
      {"gma3", "gma", "", false},    // shorter name
      {"gma3", "GMA3", "", false},   // letter case counts
      {"grandMA3", "grandMA3", "", true},
      {"grandMA3", "grandMA3 ", "", false},          // no trimming beyond the line feed
      {"gma3", "bash", "/usr/bin/gma3\0"sv, false},  // the command line alone never matches
      // Exactly 15 bytes: comm holds the whole name.
      {"fifteen-chars-x", "fifteen-chars-x", "", true},
      // Longer: comm is cut to 15 bytes; the first argument's last path component decides.
      {"grandMA3-onPC-server", "grandMA3-onPC-s", "/opt/grandMA3-onPC-server\0-v\0"sv, true},
      {"grandMA3-onPC-server", "grandMA3-onPC-s", "grandMA3-onPC-server"sv, true},
      {"grandMA3-onPC-server", "grandMA3-onPC-s", "/opt/grandMA3-onPC-serverX\0"sv, false},
      {"grandMA3-onPC-server", "grandMA3-onPC-s", "", false},  // a zombie: no command line
      {"grandMA3-onPC-server", "grandMA3-onPC-x", "grandMA3-onPC-server"sv, false},
      {"grandMA3-onPC-server", "grandMA3-onPC-server", "grandMA3-onPC-server"sv, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(processNameMatches(c.name, c.comm, c.cmdline), c.want)
        << "name " << c.name << ", comm " << c.comm;
  }
}

class ProcessTable : public ::testing::Test {
 protected:
  void Add(const std::string& pid, std::string_view comm, std::string_view cmdline = {}) {
    std::filesystem::create_directories(dir / pid);
    WriteText(dir / pid + "/comm", comm);
    WriteText(dir / pid + "/cmdline", cmdline);
  }
  TempDir dir;
};

TEST_F(ProcessTable, FindsANameAndSkipsWhatIsNotAProcess) {
  Add("1", "systemd\n");
  Add("self", "gma3\n");  // not a process id
  std::filesystem::create_directories(dir / "sys");
  std::filesystem::create_directories(dir / "77");       // ended: no comm any more
  std::filesystem::create_directories(dir / "78/comm");  // unreadable as a file
  EXPECT_FALSE(processRunningIn(dir.path(), {"gma3"}));
  Add("4242", "gma3\n", "gma3\0"sv);
  EXPECT_TRUE(processRunningIn(dir.path(), {"gma3"}));
  EXPECT_FALSE(processRunningIn(dir.path(), {"grandMA3"}));
  EXPECT_TRUE(processRunningIn(dir.path(), {"grandMA3", "gma3"}));  // any of the names
  EXPECT_FALSE(processRunningIn(dir.path() + "/missing", {"gma3"}));
}

TEST_F(ProcessTable, ALongNameIsCheckedAgainstTheCommandLine) {
  Add("10", "grandMA3-onPC-s\n", "/opt/other\0"sv);
  EXPECT_FALSE(processRunningIn(dir.path(), {"grandMA3-onPC-server"}));
  std::filesystem::create_directories(dir / "11");  // cmdline vanished after comm was read
  WriteText(dir / "11/comm", "grandMA3-onPC-s\n");
  EXPECT_FALSE(processRunningIn(dir.path(), {"grandMA3-onPC-server"}));
  Add("12", "grandMA3-onPC-s\n", "/opt/ma/grandMA3-onPC-server\0--ui\0"sv);
  EXPECT_TRUE(processRunningIn(dir.path(), {"grandMA3-onPC-server"}));
}

TEST(ProcessRunning, ReadsTheRealProcessTable) {
  // This test's own process is in the table under its comm (cut to 15 bytes).
  std::string comm = core::testing::ReadText("/proc/self/comm");
  ASSERT_TRUE(comm.ends_with('\n'));
  comm.pop_back();
  EXPECT_TRUE(processRunningIn("/proc", {"no-such-process", comm}));
  EXPECT_FALSE(processRunningIn("/proc", {"no-such-process"}));
}

}  // namespace
}  // namespace tessaly::setup
