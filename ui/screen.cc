// The table of screens.
#include "ui/screen.h"

namespace vandu::ui {

// Answers questions about a screen from its value alone, without keeping any state. The switches
// name all seven screens and have no default, so the return after each one serves only a value
// outside the enumeration. The title of the folder screen and the list of tabs also depend on
// whether a folder is saved.
std::string_view page_title(Screen screen, bool folder_saved) {
  switch (screen) {
    case Screen::SignIn:
      return "Sign in";
    case Screen::TwoStep:
      return "Two-step verification";
    case Screen::Folders:
      return folder_saved ? "Folders" : "Set up syncing";
    case Screen::Status:
      return "Status";
    case Screen::LeaveOut:
      return "Files to leave out";
    case Screen::Account:
      return "Account";
    case Screen::ServiceDown:
      return "Vandu isn't running";
  }
  return "";
}

float page_width(Screen screen) {
  switch (screen) {
    case Screen::SignIn:
    case Screen::TwoStep:
      return 380;
    case Screen::Folders:
    case Screen::Status:
    case Screen::LeaveOut:
      return 680;
    case Screen::Account:
      return 520;
    case Screen::ServiceDown:
      return 420;
  }
  return 0;
}

LeftPanel left_panel(Screen screen) {
  switch (screen) {
    case Screen::SignIn:
    case Screen::TwoStep:
    case Screen::ServiceDown:
      return LeftPanel::Welcome;
    case Screen::Folders:
    case Screen::Status:
    case Screen::LeaveOut:
    case Screen::Account:
      return LeftPanel::Tabs;
  }
  return LeftPanel::Welcome;
}

std::vector<Screen> shown_tabs(bool folder_saved) {
  // Folders is at index 0 here but at index 1 in the longer list, so an index kept from one list
  // doesn't fit the other.
  if (!folder_saved) {
    return {Screen::Folders, Screen::Account};
  }
  return {Screen::Status, Screen::Folders, Screen::LeaveOut, Screen::Account};
}

}  // namespace vandu::ui
