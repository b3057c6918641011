#include "ui/screens/account_screen.h"

namespace vandu::ui {

void draw_account_screen(App&) {}

}  // namespace vandu::ui
