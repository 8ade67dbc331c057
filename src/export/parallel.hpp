// The per-pupil loop of both exports.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <cstddef>

#if defined(__SANITIZE_THREAD__)
#define VELMORA_PLAIN_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_PLAIN_THREADS 1
#endif
#endif

#ifdef VELMORA_PLAIN_THREADS
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#endif

namespace velmora::exporter {

// Runs work(i) for every i below n on the process-wide oneTBB pool, one
// index a task: a worker holds one pupil's photo at a time, and a slow photo
// never holds back others chunked with it. A fault escaping `work` ends the
// loop and comes out of this call.
template <typename F>
void for_each_pupil(std::size_t n, const F& work) {
#ifndef VELMORA_PLAIN_THREADS
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, n, 1),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) work(i);
      },
      tbb::simple_partitioner());
#else
  // ThreadSanitizer cannot follow the hand-offs inside the uninstrumented
  // oneTBB library, so under it the same loop runs on plain threads, which
  // it sees: what is checked is the work's own sharing.
  std::atomic<std::size_t> next{0};
  std::exception_ptr fault;
  std::mutex fault_mu;
  std::vector<std::thread> threads;
  const std::size_t count =
      std::min<std::size_t>(n, std::max(2u, std::thread::hardware_concurrency()));
  for (std::size_t t = 0; t < count; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) {
        try {
          work(i);
        } catch (...) {
          std::lock_guard<std::mutex> lock(fault_mu);
          if (!fault) fault = std::current_exception();
          next = n;
        }
      }
    });
  for (std::thread& t : threads) t.join();
  if (fault) std::rethrow_exception(fault);
#endif
}

}  // namespace velmora::exporter
