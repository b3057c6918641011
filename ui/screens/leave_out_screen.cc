#include "ui/screens/leave_out_screen.h"

namespace vandu::ui {

void draw_leave_out_screen(App&) {}

}  // namespace vandu::ui
