/*
 * Turns lines from many threads into batched writes, with mu_ guarding the queue and its flags.
 * Put appends to pending_ and then leaves, marks the text as held for the thread in run, or
 * becomes the writer through drain. writing_ admits one writer at a time, which keeps lines whole
 * and in order. drain gives up the lock during the system call, so other threads can go on
 * queueing.
 */
#include "mcp/output.h"

#include <cerrno>

#include "core/sys.h"

namespace tessaly::mcp {

OutputQueue::OutputQueue(int fd, std::function<void()> beforeWrite, size_t maxPending)
    : fd_(fd), beforeWrite_(std::move(beforeWrite)), maxPending_(maxPending) {
  thread_ = std::thread([this] { run(); });
}

OutputQueue::~OutputQueue() { Close(); }

void OutputQueue::Close() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  heldCv_.notify_all();
  if (thread_.joinable()) thread_.join();  // after it has written every held line
}

bool OutputQueue::Broken() {
  std::lock_guard lock(mu_);
  return broken_;
}

void OutputQueue::Put(std::string line, bool hold) {
  line.push_back('\n');
  std::unique_lock lock(mu_);
  // The size is tested before the line is added, so the queue can pass maxPending_, and a single
  // line longer than the limit still gets through.
  drained_.wait(lock, [this] { return pending_.size() < maxPending_ || broken_; });
  if (broken_) return;
  if (pending_.empty()) {
    pending_ = std::move(line);
  } else {
    pending_ += line;
  }
  if (writing_) return;  // the thread writing now takes this line with its next batch
  if (hold && !stopping_) {
    if (!held_) {
      held_ = true;
      lock.unlock();
      heldCv_.notify_one();
    }
    return;
  }
  drain(lock);
}

void OutputQueue::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    heldCv_.wait(lock, [this] { return held_ || stopping_; });
    if (held_) {
      if (writing_) {
        held_ = false;  // the write under way takes what is held with its next batch
      } else {
        drain(lock);
      }
    }
    if (stopping_ && !held_) return;
  }
}

void OutputQueue::drain(std::unique_lock<std::mutex>& lock) {
  writing_ = true;
  held_ = false;
  std::string batch;
  while (!pending_.empty() && !broken_) {
    held_ = false;
    batch.clear();
    // The swap empties pending_ under the lock, so threads waiting for room can be woken before
    // the slow write starts; what they add goes out on the next turn of this loop.
    batch.swap(pending_);
    lock.unlock();
    drained_.notify_all();
    if (beforeWrite_) beforeWrite_();
    bool broken = false;
    size_t off = 0;
    while (off < batch.size()) {
      ssize_t n = ::write(fd_, batch.data() + off, batch.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        broken = true;  // the reader went away
        break;
      }
      off += static_cast<size_t>(n);
    }
    lock.lock();
    if (broken) {
      broken_ = true;
      pending_.clear();
    }
  }
  writing_ = false;
  lock.unlock();
  drained_.notify_all();
  lock.lock();
}

}  // namespace tessaly::mcp
