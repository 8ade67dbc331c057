/*
 * Hands jobs to a GLib main context as idle sources at default priority, so only the thread
 * iterating that context runs them. Every copy of the queue and every queued source share one
 * State through a shared_ptr, so the context reference and the closed flag live as long as the
 * last holder.
 */
#include "bridge/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <utility>

namespace velmora::shell {

struct MainThreadQueue::State {
  // Takes its own reference on a given context; null stays null, which g_source_attach reads as
  // the default context.
  explicit State(GMainContext* c) : context(c != nullptr ? g_main_context_ref(c) : nullptr) {}
  ~State() {
    if (context != nullptr) g_main_context_unref(context);
  }
  GMainContext* context;
  std::atomic<bool> closed{false};
};

struct MainThreadQueue::Posted {
  std::shared_ptr<State> state;
  std::function<void()> job;
};

MainThreadQueue::MainThreadQueue(GMainContext* context)
    : state_(std::make_shared<State>(context)) {}

void MainThreadQueue::post(std::function<void()> job) const {
  if (state_->closed.load()) return;
  GSource* source = g_idle_source_new();
  // Replies and events go before redraws and other idle work, as they did
  // with g_main_context_invoke.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        // The flag is checked again here, so a job queued before close() is skipped; the destroy
        // notify still frees the Posted either way.
        if (!posted->state->closed.load()) posted->job();
        return G_SOURCE_REMOVE;
      },
      new Posted{state_, std::move(job)}, [](gpointer data) { delete static_cast<Posted*>(data); });
  g_source_attach(source, state_->context);
  g_source_unref(source);
}

void MainThreadQueue::close() { state_->closed.store(true); }

}  // namespace velmora::shell
