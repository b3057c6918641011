#include "ui/screens/status_screen.h"

namespace vandu::ui {

void draw_status_screen(App&) {}

}  // namespace vandu::ui
