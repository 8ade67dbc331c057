// Hand-offs to the main loop's thread, and stopping the other threads at
// the end of the run.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "bridge/blocking_pool.hpp"
#include "bridge/main_thread.hpp"
#include "bridge/shutdown.hpp"
#include "store/tethering.hpp"

namespace velmora {

namespace {

using namespace std::chrono_literals;

// Runs the context on this thread until `done` holds or two seconds pass.
template <typename Done>
void iterate_until(GMainContext* context, Done done) {
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(context, FALSE);
}

// Nothing iterates the default context in this test program, as before the
// GTK loop starts or after it has quit: a worker can acquire it, and
// g_main_context_invoke would run its callback right there.
TEST(MainThreadQueue, RunsAJobFromAWorkerOnlyOnTheLoopsThread) {
  shell::MainThreadQueue queue;
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    queue.post([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
    EXPECT_FALSE(ran.load()) << "the job ran on the worker while it was posting it";
  });
  worker.join();
  EXPECT_FALSE(ran.load());
  iterate_until(nullptr, [&] { return ran.load(); });
  ASSERT_TRUE(ran.load());
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThreadQueue, DropsQueuedAndLaterJobsOnceClosed) {
  GMainContext* context = g_main_context_new();
  shell::MainThreadQueue queue(context);
  int runs = 0;
  auto destroyed = std::make_shared<int>(0);
  queue.post([&] { ++runs; });
  queue.close();
  queue.post([&, destroyed] { ++runs; });
  EXPECT_EQ(destroyed.use_count(), 1) << "a job posted after close is not kept";
  for (int i = 0; i < 10; ++i) g_main_context_iteration(context, FALSE);
  EXPECT_EQ(runs, 0);
  g_main_context_unref(context);
}

// A stand-in for a capture loop: it claims `running` and ends at its next
// check of `stop_requested`, logging on its way out.
std::thread fake_capture_loop(velmora::TetheringState& tethering, bool obeys) {
  tethering.running = true;
  return std::thread([&tethering, obeys] {
    while (!obeys || !tethering.stop_requested.load()) {
      std::this_thread::sleep_for(5ms);
      if (!obeys && !tethering.running.load()) return;
    }
    tethering.running = false;
  });
}

TEST(StopWorkerThreads, EndsCaptureAndLetsStartedPoolJobsFinish) {
  velmora::TetheringState tethering;
  std::thread capture = fake_capture_loop(tethering, /*obeys=*/true);
  shell::BlockingPool pool(1);
  std::promise<void> started;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> queued_ran{false};
  auto queued_token = std::make_shared<int>(0);
  pool.submit([&] {
    started.set_value();
    while (!release.load()) std::this_thread::sleep_for(1ms);
    finished = true;
  });
  pool.submit([&, queued_token] { queued_ran = true; });
  started.get_future().wait();

  bool stopped = false;
  std::thread stopper([&] { stopped = shell::stop_worker_threads(tethering, pool, 2s); });
  // The queued job is dropped while the started one still runs.
  while (queued_token.use_count() > 1) std::this_thread::sleep_for(1ms);
  release = true;
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(tethering.running.load());
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(queued_ran.load());
  // A job handed over afterwards is dropped, not run.
  pool.submit([&] { queued_ran = true; });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(queued_ran.load());
  capture.join();
}

TEST(StopWorkerThreads, ReportsACaptureLoopThatWillNotStop) {
  velmora::TetheringState tethering;
  std::thread capture = fake_capture_loop(tethering, /*obeys=*/false);
  shell::BlockingPool pool(1);
  EXPECT_FALSE(shell::stop_worker_threads(tethering, pool, 100ms));
  tethering.running = false;
  capture.join();
}

}  // namespace

}  // namespace velmora
