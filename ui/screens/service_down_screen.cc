#include "ui/screens/service_down_screen.h"

namespace vandu::ui {

void draw_service_down_screen(App&) {}

}  // namespace vandu::ui
