#include "ui/screens/folders_screen.h"

namespace vandu::ui {

void draw_folders_screen(App&) {}

}  // namespace vandu::ui
