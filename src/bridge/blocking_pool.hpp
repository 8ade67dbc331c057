// A small pool of threads for work that blocks (exports): the main loop hands
// a job over and goes on serving windows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::shell {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  ~BlockingPool();

  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Drops `job` once the pool is stopped.
  void submit(std::function<void()> job);

  // Runs the jobs already started to their end and joins the threads;
  // queued ones are dropped, as the process is going away and nobody waits
  // for their replies. Idempotent.
  void stop();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace velmora::shell
