// A fixed set of worker threads fed from a bounded queue. Submit blocks while the queue is full,
// so a client that floods the server is slowed down instead of growing memory without bound.
// capacity must be at least 2.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly::mcp {

class Pool {
 public:
  Pool(size_t workers, size_t capacity) : capacity_(capacity) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
  }
  ~Pool() { Stop(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Queues a task; blocks while capacity tasks are waiting. Tasks must not throw.
  void Submit(std::function<void()> task) {
    std::unique_lock lock(mu_);
    notFull_.wait(lock, [this] { return queue_.size() < capacity_ || stopping_; });
    if (stopping_) return;
    queue_.push_back(std::move(task));
    notEmpty_.notify_one();
  }

  // Whether tasks are waiting to start: a worker that asks from inside a task then knows that
  // this pool has more work to run right after it.
  bool HasQueued() {
    std::lock_guard lock(mu_);
    return !queue_.empty();
  }

  // Runs every queued task to completion, then joins the workers. Safe to call twice.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    notEmpty_.notify_all();
    notFull_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        // A blocked submitter is woken once half the queue has drained, not after every task:
        // one wake-up per capacity/2 tasks instead of a sleep and wake-up per task.
        if (queue_.size() == capacity_ / 2) notFull_.notify_all();
      }
      task();
    }
  }

  size_t capacity_;
  std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace tessaly::mcp
