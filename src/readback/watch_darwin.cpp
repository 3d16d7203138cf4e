// macOS file-change notifier: kqueue. A vnode event on a folder says only that its entries
// changed, and a file rewritten in place (as the plugin writes response.json) changes no entry;
// so the folder and each plain file in it are watched, each through a descriptor opened for
// events only. A change of the folder's entries is answered with a new listing: files that
// appeared (created, or moved in whole) or whose entry now names another file are reported, and
// gone ones are no longer watched. A write to a watched file reports its name as it happens:
// kqueue has no event for a file closed after writing, so a reader may find the file half
// written and must take it as not there yet (the bridge decodes the answer and waits on when it
// is not whole). A user event wakes the reader thread for Close.
#ifdef __APPLE__

#include <dirent.h>
#include <fcntl.h>
#include <sys/event.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "core/files.h"
#include "readback/watch.h"

namespace tessaly::readback {
namespace {

// At most this many files of the folder are watched (a descriptor each); the shared folder holds
// a handful. Files past it are still found by the callers' polling.
constexpr size_t kMaxFiles = 64;
constexpr uintptr_t kStopIdent = 1;

class kqueueWatcher final : public Watcher {
 public:
  explicit kqueueWatcher(int kq) : kq_(kq) {}
  ~kqueueWatcher() override { Close(); }
  kqueueWatcher(const kqueueWatcher&) = delete;
  kqueueWatcher& operator=(const kqueueWatcher&) = delete;

  core::Status Add(const std::string& dir) override {
    if (kq_ < 0) return core::Fail("watch " + dir + ": watcher closed");
    if (dirFd_ >= 0) return core::Fail("watch " + dir + ": already watching " + dir_);
    const int fd = ::open(dir.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return core::Fail(core::ErrnoError("watch " + dir, errno));
    struct kevent ev;
    EV_SET(&ev, static_cast<uintptr_t>(fd), EVFILT_VNODE, EV_ADD | EV_CLEAR,
           NOTE_WRITE | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE, 0, nullptr);
    if (::kevent(kq_, &ev, 1, nullptr, 0, nullptr) < 0) {
      const int err = errno;
      ::close(fd);
      return core::Fail(core::ErrnoError("watch " + dir, err));
    }
    dirFd_ = fd;
    dir_ = dir;
    rescan(nullptr);  // the files there now are watched, not reported
    return {};
  }

  void Start(Callback onEvent) override {
    if (kq_ < 0 || dirFd_ < 0 || reader_.joinable()) return;
    struct kevent ev;
    EV_SET(&ev, kStopIdent, EVFILT_USER, EV_ADD | EV_CLEAR, 0, 0, nullptr);
    if (::kevent(kq_, &ev, 1, nullptr, 0, nullptr) < 0) return;  // silent: callers poll
    reader_ = std::thread([this, cb = std::move(onEvent)] { readLoop(cb); });
  }

  void Close() override {
    if (kq_ < 0) return;
    if (reader_.joinable()) {
      struct kevent ev;
      EV_SET(&ev, kStopIdent, EVFILT_USER, 0, NOTE_TRIGGER, 0, nullptr);
      ::kevent(kq_, &ev, 1, nullptr, 0, nullptr);
      reader_.join();
    }
    for (auto& [fd, file] : files_) ::close(fd);
    files_.clear();
    if (dirFd_ >= 0) ::close(dirFd_);
    dirFd_ = -1;
    ::close(kq_);
    kq_ = -1;
  }

 private:
  struct File {
    std::string name;
    ino_t ino = 0;
    dev_t dev = 0;
  };

  // Runs on reader_ until the stop event comes or kqueue fails for good.
  void readLoop(const Callback& cb) {
    struct kevent events[16];
    for (;;) {
      const int n = ::kevent(kq_, nullptr, 0, events, 16, nullptr);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      bool folderChanged = false;
      for (int i = 0; i < n; ++i) {
        const struct kevent& ev = events[i];
        if (ev.filter == EVFILT_USER) return;
        if (ev.filter != EVFILT_VNODE) continue;
        const int fd = static_cast<int>(ev.ident);
        if (fd == dirFd_) {
          folderChanged = true;
          continue;
        }
        auto it = files_.find(fd);
        if (it == files_.end()) continue;
        if ((ev.fflags & (NOTE_WRITE | NOTE_EXTEND)) != 0) cb(it->second.name);
        if ((ev.fflags & (NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE)) != 0) folderChanged = true;
      }
      if (folderChanged) rescan(&cb);
    }
  }

  // Lists the folder again: watches the plain files not yet watched (reporting each through cb
  // when given) and stops watching the descriptors whose name is gone or now names another file.
  void rescan(const Callback* cb) {
    std::map<std::string, std::pair<ino_t, dev_t>> now;
    // By path: a descriptor opened for events only is not one to read entries through.
    if (DIR* d = ::opendir(dir_.c_str()); d != nullptr) {
      while (const dirent* e = ::readdir(d)) {
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        now.emplace(e->d_name, std::make_pair(st.st_ino, st.st_dev));
      }
      ::closedir(d);
    }
    for (auto it = files_.begin(); it != files_.end();) {
      auto found = now.find(it->second.name);
      if (found != now.end() && found->second == std::make_pair(it->second.ino, it->second.dev)) {
        now.erase(found);  // the same file as before
        ++it;
      } else {
        ::close(it->first);  // closing it removes its event too
        it = files_.erase(it);
      }
    }
    for (const auto& [name, id] : now) {
      if (files_.size() < kMaxFiles) watchFile(name, id);
      if (cb != nullptr) (*cb)(name);
    }
  }

  void watchFile(const std::string& name, std::pair<ino_t, dev_t> id) {
    const int fd = ::open(core::JoinPath(dir_, name).c_str(), O_EVTONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct kevent ev;
    EV_SET(&ev, static_cast<uintptr_t>(fd), EVFILT_VNODE, EV_ADD | EV_CLEAR,
           NOTE_WRITE | NOTE_EXTEND | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE, 0, nullptr);
    if (::kevent(kq_, &ev, 1, nullptr, 0, nullptr) < 0) {
      ::close(fd);
      return;
    }
    files_.emplace(fd, File{name, id.first, id.second});
  }

  int kq_;
  int dirFd_ = -1;
  std::string dir_;
  std::map<int, File> files_;  // by descriptor; touched by Add, then only by reader_, then Close
  std::thread reader_;
};

}  // namespace

core::Result<std::unique_ptr<Watcher>> NewWatcher() {
  const int kq = ::kqueue();
  if (kq < 0) return core::Fail(core::ErrnoError("kqueue", errno));
  ::fcntl(kq, F_SETFD, FD_CLOEXEC);
  return std::make_unique<kqueueWatcher>(kq);
}

}  // namespace tessaly::readback

#endif  // __APPLE__
