#include "ui/screens/sign_in_screen.h"

namespace vandu::ui {

void draw_sign_in_screen(App&) {}

}  // namespace vandu::ui
