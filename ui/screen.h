// The window's screens: what each one is called at the top of its page, how wide its content
// column may grow, and which left panel stands beside it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vandu::ui {

enum class Screen : std::uint8_t {
  SignIn = 0,
  TwoStep = 1,
  Folders = 2,
  Status = 3,
  LeaveOut = 4,
  Account = 5,
  ServiceDown = 6,
};

enum class LeftPanel : std::uint8_t {
  Welcome,  // the signed-out screens: logo, wordmark and the product's promises
  Tabs,     // the signed-in screens: logo, wordmark and the tabs between them
};

// The page title. The folder screen is "Set up syncing" until the service has a saved folder.
std::string_view page_title(Screen screen, bool folder_saved);

// The largest width of the page's content column, in points.
float page_width(Screen screen);

LeftPanel left_panel(Screen screen);

// The tabs of the signed-in screens, top to bottom: "Status" and "Files to leave out" only once
// the service has a saved folder, "Folders" and "Account" always.
std::vector<Screen> shown_tabs(bool folder_saved);

}  // namespace vandu::ui
