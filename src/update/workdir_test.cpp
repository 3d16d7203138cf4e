// Working folders of installations: a killed installation's folder is removed by the next one;
// a folder still in use, and anything that is not one of ours, stays.
#include "update/workdir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/testing.h"

namespace tessaly::update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::SizeIs;
using ::testing::StartsWith;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WorkDirTest, TheNextInstallationRemovesOnlyLeftoversNobodyHolds) {
  core::testing::TempDir base;
  const fs::path b = base.path();
  // A killed installation's folder with a partial download.
  core::testing::WriteText(b / "tessaly-update-k1lled/update.zip", "partial");
  // One that a live process holds: a child that locks it and waits.
  fs::create_directory(b / "tessaly-update-inuse1");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open((b / "tessaly-update-inuse1").c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Not ours to touch: a link to a folder elsewhere, a file, another name.
  core::testing::WriteText(b / "elsewhere/keep", "keep");
  fs::create_directory_symlink(b / "elsewhere", b / "tessaly-update-link01");
  core::testing::WriteText(b / "tessaly-update-file01", "a file");
  core::testing::WriteText(b / "tessaly-swap-abc/swap.sh", "script");
  core::testing::WriteText(b / "tessaly-update-e2e-abc123/keep", "not one of ours");

  auto work = WorkDir::Make(b);
  ASSERT_TRUE(work) << work.error().Message();
  const std::string mine = work->path().filename().string();
  EXPECT_THAT(mine, StartsWith("tessaly-update-"));
  std::vector<std::string> want = {"elsewhere",
                                   "tessaly-swap-abc",
                                   mine,
                                   "tessaly-update-e2e-abc123",
                                   "tessaly-update-file01",
                                   "tessaly-update-inuse1",
                                   "tessaly-update-link01"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(base.path()), want);
  EXPECT_EQ(core::testing::ReadText(base / "elsewhere/keep"), "keep");

  // While this installation works, another one's clean-up leaves its folder alone too.
  EXPECT_THAT(RemoveLeftoverWorkDirs(b), SizeIs(0));
  EXPECT_TRUE(fs::is_directory(work->path()));

  // Once the holder has ended, its folder is a leftover.
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_THAT(RemoveLeftoverWorkDirs(b), ElementsAre(b / "tessaly-update-inuse1"));
  const fs::path path = work->path();
  { auto gone = std::move(*work); }
  EXPECT_FALSE(fs::exists(path));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(WorkDirTest, AMissingBaseIsNamedInTheError) {
  core::testing::TempDir base;
  auto work = WorkDir::Make(base / "missing");
  ASSERT_FALSE(work);
  EXPECT_THAT(work.error().Message(), StartsWith("create update folder in " + base / "missing"));
}

}  // namespace
}  // namespace tessaly::update
