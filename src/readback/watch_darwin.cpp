// macOS file-change notifier: an FSEvents stream with per-file events and no latency,
// delivered on a private serial dispatch queue, which plays the part of the reader thread.
#ifdef __APPLE__

#include <CoreServices/CoreServices.h>
#include <dispatch/dispatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "readback/watch.h"

namespace tessaly::readback {
namespace {

class fseventsWatcher final : public Watcher {
 public:
  fseventsWatcher() = default;
  ~fseventsWatcher() override { Close(); }
  fseventsWatcher(const fseventsWatcher&) = delete;
  fseventsWatcher& operator=(const fseventsWatcher&) = delete;

  core::Status Add(const std::string& dir) override {
    if (closed_) return core::Fail("watch " + dir + ": watcher closed");
    if (!dir_.empty()) return core::Fail("watch " + dir + ": already watching " + dir_);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return core::Fail(core::ErrnoError("watch " + dir, errno));
    if (!S_ISDIR(st.st_mode)) return core::Fail(core::ErrnoError("watch " + dir, ENOTDIR));
    dir_ = dir;
    return {};
  }

  // A stream that cannot be made or started leaves the watcher silent; callers poll anyway.
  void Start(Callback onEvent) override {
    if (closed_ || dir_.empty() || stream_ != nullptr) return;
    cb_ = std::move(onEvent);

    CFStringRef path =
        CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, dir_.c_str());
    if (path == nullptr) return;
    const void* values[1] = {path};
    CFArrayRef paths = CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks);
    CFRelease(path);
    if (paths == nullptr) return;

    FSEventStreamContext ctx{};
    ctx.version = 0;
    ctx.info = this;
    stream_ = FSEventStreamCreate(
        kCFAllocatorDefault, &fseventsWatcher::onEvents, &ctx, paths, kFSEventStreamEventIdSinceNow,
        0.0, kFSEventStreamCreateFlagFileEvents | kFSEventStreamCreateFlagNoDefer);
    CFRelease(paths);
    if (stream_ == nullptr) return;

    queue_ = dispatch_queue_create("tessaly.readback.watch", DISPATCH_QUEUE_SERIAL);
    FSEventStreamSetDispatchQueue(stream_, queue_);
    if (!FSEventStreamStart(stream_)) {
      FSEventStreamInvalidate(stream_);
      FSEventStreamRelease(stream_);
      stream_ = nullptr;
      return;
    }
    started_ = true;
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (stream_ != nullptr) {
      if (started_) FSEventStreamStop(stream_);
      FSEventStreamInvalidate(stream_);
      FSEventStreamRelease(stream_);
      stream_ = nullptr;
    }
    if (queue_ != nullptr) {
      // Waits for a callback already running on the queue, so none runs after Close returns.
      dispatch_sync_f(queue_, nullptr, [](void*) {});
      dispatch_release(queue_);
      queue_ = nullptr;
    }
  }

 private:
  // Runs on queue_. Reports each event by the last element of its path. FSEvents also reports
  // changes in folders below the watched one; those come through under their own file names.
  static void onEvents(ConstFSEventStreamRef, void* info, size_t numEvents, void* eventPaths,
                       const FSEventStreamEventFlags flags[], const FSEventStreamEventId[]) {
    auto* self = static_cast<fseventsWatcher*>(info);
    char** paths = static_cast<char**>(eventPaths);
    for (size_t i = 0; i < numEvents; ++i) {
      if ((flags[i] & (kFSEventStreamEventFlagHistoryDone | kFSEventStreamEventFlagRootChanged)) !=
          0) {
        continue;
      }
      const char* p = paths[i];
      if (p == nullptr) continue;
      const char* slash = std::strrchr(p, '/');
      const char* name = slash != nullptr ? slash + 1 : p;
      if (*name == '\0') continue;
      self->cb_(std::string_view(name));
    }
  }

  std::string dir_;
  Callback cb_;
  FSEventStreamRef stream_ = nullptr;
  dispatch_queue_t queue_ = nullptr;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace

core::Result<std::unique_ptr<Watcher>> NewWatcher() { return std::make_unique<fseventsWatcher>(); }

}  // namespace tessaly::readback

#endif  // __APPLE__
