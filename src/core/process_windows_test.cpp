// The Windows process runner against a child program of ours (process_test_child_windows.cpp),
// whose path comes in PROCESS_TEST_CHILD.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/process.h"

namespace tessaly::core {
namespace {

using ::testing::StartsWith;

const std::string kChild = PROCESS_TEST_CHILD;

// Arguments reach the child exactly as given, whatever the command line's quoting rules make of
// blanks, quotes and backslashes.
TEST(RunProcessWindowsTest, ArgumentsArriveUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  };
  const Case cases[] = {
      {{"plain"}, "[plain]"},
      {{"with blanks", "tab\there"}, "[with blanks][tab\there]"},
      {{""}, "[]"},
      {{"say \"hi\""}, "[say \"hi\"]"},
      {{"C:\\dir\\", "a\\\\b"}, "[C:\\dir\\][a\\\\b]"},
      {{"end\\\\\"quote"}, "[end\\\\\"quote]"},
      {{"trailing slash \\"}, "[trailing slash \\]"},
  };
  for (const Case& c : cases) {
    auto res = RunProcess(kChild, c.args);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->out, c.printed + " stdin=0") << c.printed;
  }
}

TEST(RunProcessWindowsTest, CollectsBothStreamsAndTheExitStatusWithEmptyInput) {
  auto res = RunProcess(kChild, {"a", "--exit", "3"});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->out, "[a] stdin=0");
  EXPECT_EQ(res->err, "err");
  EXPECT_EQ(res->exitStatus, 3);
  EXPECT_FALSE(res->Success());

  auto st = RunCommand(kChild, {"--exit", "4"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), kChild + ": exit status 4: err");
}

// Both streams far larger than a pipe's buffer: a runner that reads one stream to its end
// before the other would hang here.
TEST(RunProcessWindowsTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  auto res = RunProcess(kChild, {"--flood", "3000"});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->out.size(), 3000u * 41);
  EXPECT_EQ(res->err.size(), 3000u * 41);
  EXPECT_TRUE(res->Success());
}

TEST(RunProcessWindowsTest, AMissingProgramIsAnError) {
  auto res = RunProcess("tessaly-no-such-program", {});
  ASSERT_FALSE(res);
  EXPECT_THAT(res.error().Message(), StartsWith("start tessaly-no-such-program: "));
  EXPECT_FALSE(StartDetached("tessaly-no-such-program", {}));
}

}  // namespace
}  // namespace tessaly::core
