// The MCP server's output: whole lines to one file descriptor, from any number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessaly::mcp {

// Lines are queued and written by whichever thread finds no write under way, everything queued
// in one system call; a held line (see Put) by the queue's own output thread. A line is never
// split or interleaved with another, and lines from one thread go out in the order it put them.
// A writer waits while more than maxPending bytes are queued, so a reader that stops reading
// slows the writers down instead of growing memory without bound. When a write fails (the
// reader went away), the output is broken: what is queued and every later line is dropped, and
// no writer waits any more.
class OutputQueue {
 public:
  // beforeWrite, when set, runs before each batch is written, outside the queue's lock; it may
  // run on several threads at once.
  OutputQueue(int fd, std::function<void()> beforeWrite, size_t maxPending = 4u << 20);
  // Close.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues line, which must not hold a line feed; one is added. Without hold, the caller writes
  // what is queued unless another thread is writing now (which then takes the line with its next
  // batch). With hold, the line is left to the output thread or to the write under way, so that
  // a caller with more work queued goes on at once and lines put close together share a write.
  // After Close, hold is ignored.
  void Put(std::string line, bool hold = false);

  // Writes every held line, then ends the output thread; waits for neither a reader nor writers
  // beyond that. Idempotent.
  void Close();

  // Whether a write failed.
  bool Broken();

 private:
  void drain(std::unique_lock<std::mutex>& lock);  // called and returns with mu_ held
  void run();

  const int fd_;
  const std::function<void()> beforeWrite_;
  const size_t maxPending_;
  std::mutex mu_;
  std::condition_variable drained_;  // the queue shrank or a write ended
  std::condition_variable heldCv_;   // a line was held or Close was called
  std::string pending_;
  bool writing_ = false;
  bool broken_ = false;
  bool held_ = false;      // pending_ holds lines that no writer has been asked to write
  bool stopping_ = false;  // the output thread ends once nothing is held
  std::thread thread_;
};

}  // namespace tessaly::mcp
