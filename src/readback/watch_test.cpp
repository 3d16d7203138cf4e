/*
 * Runs a real watcher on a fresh temporary directory and checks which file names reach the
 * callback. The callback runs on the watcher's own thread, so Recorder guards its list with a
 * mutex and lets the test thread block until a name arrives.
 */
#include "readback/watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::readback {
namespace {

namespace fs = std::filesystem;

#if defined(__linux__) || defined(__APPLE__)

// Collects the names the watcher reports, and lets the test wait for one of them.
class Recorder {
 public:
  // Runs on the watcher's thread. The view is copied into a string because the reader reuses its
  // buffer after the callback returns.
  void Add(std::string_view name) {
    {
      std::lock_guard l(mu_);
      names_.emplace_back(name);
    }
    cv_.notify_all();
  }
  // True once name has been reported; gives up after a generous bound (a failure guard only).
  bool WaitFor(const std::string& name) {
    std::unique_lock l(mu_);
    // The predicate is checked before waiting too, so a name reported earlier is still found.
    return cv_.wait_for(l, std::chrono::seconds(5), [&] {
      return std::find(names_.begin(), names_.end(), name) != names_.end();
    });
  }
  size_t Count() {
    std::lock_guard l(mu_);
    return names_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
};

class WatchTest : public ::testing::Test {
 protected:
  WatchTest() {
    std::string tmpl = (fs::temp_directory_path() / "watch-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl.
    dir_ = fs::path(::mkdtemp(tmpl.data()));
  }
  ~WatchTest() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(WatchTest, ReportsFileNamesOfTheDirectoryUntilClosed) {
  auto w = NewWatcher();
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  ASSERT_TRUE((*w)->Add(dir_.string()).has_value());
  // rec is destroyed before w, so Close has to stop the callbacks while rec is still alive.
  Recorder rec;
  (*w)->Start([&](std::string_view name) { rec.Add(name); });

  std::ofstream(dir_ / "response.json") << "{}";
  EXPECT_TRUE(rec.WaitFor("response.json"));
  fs::rename(dir_ / "response.json", dir_ / "moved.json");
  EXPECT_TRUE(rec.WaitFor("moved.json"));
  fs::remove(dir_ / "moved.json");

  (*w)->Close();
  const size_t afterClose = rec.Count();
  std::ofstream(dir_ / "late.json") << "{}";
  // Gives a stray callback time to show up before the counts are compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rec.Count(), afterClose);
  (*w)->Close();  // a second Close is harmless
}

TEST_F(WatchTest, AddFailsForAMissingDirectoryAndCloseStillWorks) {
  auto w = NewWatcher();
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  EXPECT_FALSE((*w)->Add((dir_ / "missing").string()).has_value());
  (*w)->Close();
}

#endif

}  // namespace
}  // namespace tessaly::readback
