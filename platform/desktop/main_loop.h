// GLib's default main loop, run on the calling thread with a timer that wakes it at a fixed
// interval: the event loop of the service's main thread, in which every D-Bus callback of the
// tray is handled.
#pragma once

#include <chrono>
#include <functional>

typedef struct _GMainLoop GMainLoop;

namespace vandu::platform {

class MainLoop {
 public:
  MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;
  ~MainLoop();

  // Runs the loop until quit(), calling `tick` once at the start and then every `interval`.
  void run(std::chrono::milliseconds interval, std::function<void()> tick);

  // Makes run() return once the callback that calls this has returned.
  void quit();

 private:
  GMainLoop* loop_;
  bool quitting_ = false;
};

}  // namespace vandu::platform
