// Hands work from any thread to the thread that runs the GTK main loop.
//
// g_main_context_invoke() runs its callback at once on the calling thread
// whenever that thread can acquire the context, which a worker can do while
// the loop is not running (before it starts, or after it has quit): windows
// and web views would then be touched off the main thread. A queue posts
// every job as a source instead, so only the thread iterating the context
// ever runs it.
#pragma once

#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace velmora::shell {

// Copies share one queue, so a job may carry the queue to answer through.
class MainThreadQueue {
 public:
  // `context` null: the default context, the one GTK's main loop iterates.
  explicit MainThreadQueue(GMainContext* context = nullptr);

  // Runs `job` later on the thread iterating the context, never on the
  // caller's own. Callable from any thread. After close() the job is
  // dropped: destroyed on the caller's thread without running.
  void post(std::function<void()> job) const;

  // Drops every job posted from now on, and every queued one that has not
  // run yet. The shell closes the queue once its main loop has returned.
  void close();

 private:
  struct State;
  struct Posted;
  std::shared_ptr<State> state_;
};

}  // namespace velmora::shell
