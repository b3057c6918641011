// The window's state between frames.
#include "ui/app.h"

namespace vandu::ui {

App::App(const platform::Clock& clock) : clock_(clock), last_update_(clock.monotonic_now()) {}

void App::update() {
  last_update_ = clock_.monotonic_now();
}

}  // namespace vandu::ui
