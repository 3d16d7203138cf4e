#include "core/folder_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/testing.h"

namespace tessaly::core {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Tries the lock from another thread (a Windows mutex belongs to the thread that holds it) and
// gives the outcome: the empty text when taken, else the error's message.
std::string TryFromAnotherHolder(const std::string& dir, FolderLock::Options opts) {
  std::string outcome = "not run";
  std::thread([&] {
    Result<FolderLock> lock = FolderLock::Take(dir, opts);
    if (lock) {
      outcome.clear();
    } else {
      outcome = lock.error().Message();
      if (!Is(lock.error(), ErrLockBusy)) outcome = "not busy: " + outcome;
    }
  }).join();
  return outcome;
}

// One holder at a time: another waits until its deadline and is told the lock is busy; a moved
// lock keeps holding; once let go, the next holder gets it at its one try.
TEST(FolderLock, OneHolderAtATimeUntilLetGo) {
  const testing::TempDir dir;
  const std::string busy = "lock " + dir.path() + ": another process holds it";
  std::optional<FolderLock> held;
  {
    Result<FolderLock> first = FolderLock::Take(dir.path(), {});
    ASSERT_TRUE(first) << first.error().Message();
    held.emplace(std::move(*first));
  }
  EXPECT_EQ(TryFromAnotherHolder(dir.path(), {.deadline = steady_clock::now() + milliseconds(50)}),
            busy);
  FolderLock moved = std::move(*held);
  held.reset();  // the moved-from object lets go of nothing
  EXPECT_EQ(TryFromAnotherHolder(dir.path(), {.deadline = steady_clock::time_point::min()}), busy);

  { const FolderLock gone = std::move(moved); }
  EXPECT_EQ(TryFromAnotherHolder(dir.path(), {.deadline = steady_clock::time_point::min()}), "");
  EXPECT_EQ(TryFromAnotherHolder(dir.path(), {}), "");  // waiting as long as it takes: at once
}

// POSIX: the lock is on the folder itself, so a folder that cannot be opened fails, and with
// noFollow a link at its name is refused rather than followed.
TEST(FolderLock, OpensTheFolderItself) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows lock is a named mutex: no folder is opened";
#else
  const testing::TempDir dir;
  const std::string link = dir.path() + "/link";
  std::filesystem::create_directory_symlink(dir.path(), link);
  Result<FolderLock> followed = FolderLock::Take(link, {});
  EXPECT_TRUE(followed) << followed.error().Message();
  followed = Fail("let go");
  Result<FolderLock> refused = FolderLock::Take(link, {.noFollow = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message().rfind("open " + link + ": ", 0), 0u)
      << refused.error().Message();
  Result<FolderLock> missing = FolderLock::Take(dir.path() + "/missing", {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(Is(missing.error(), ErrLockBusy));
#endif
}

}  // namespace
}  // namespace tessaly::core
