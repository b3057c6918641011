#include "ui/screens/two_step_screen.h"

namespace vandu::ui {

void draw_two_step_screen(App&) {}

}  // namespace vandu::ui
