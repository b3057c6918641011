#include "platform/desktop/main_loop.h"

#include <glib.h>

#include <algorithm>

namespace vandu::platform {
namespace {

// The timer's callback; an exception cannot pass through GLib's frames, so one that would ends
// the process through the terminate handler, which reports it.
gboolean on_tick(gpointer data) noexcept {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

}  // namespace

MainLoop::MainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

MainLoop::~MainLoop() {
  g_main_loop_unref(loop_);
}

void MainLoop::run(std::chrono::milliseconds interval, std::function<void()> tick) {
  quitting_ = false;
  tick();
  if (quitting_) {
    return;
  }
  const guint ms =
      static_cast<guint>(std::max<std::chrono::milliseconds::rep>(1, interval.count()));
  const guint timer = g_timeout_add(ms, on_tick, &tick);
  g_main_loop_run(loop_);
  g_source_remove(timer);
}

void MainLoop::quit() {
  quitting_ = true;
  g_main_loop_quit(loop_);
}

}  // namespace vandu::platform
