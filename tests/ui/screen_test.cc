/*
 * Pins the fixed properties of the screens, namely title, page width and left panel, in one table,
 * then checks how the title depends on its second argument.
 */
#include "ui/screen.h"

#include <gtest/gtest.h>

namespace vandu::ui {
namespace {

TEST(ScreenTest, TitlesWidthsAndPanels) {
  struct Case {
    Screen screen;
    const char* title;
    float width;
    LeftPanel panel;
  };
  // The titles here are those for a second argument of true.
  const Case cases[] = {
      {Screen::SignIn, "Sign in", 380, LeftPanel::Welcome},
      {Screen::TwoStep, "Two-step verification", 380, LeftPanel::Welcome},
      {Screen::Folders, "Folders", 680, LeftPanel::Tabs},
      {Screen::Status, "Status", 680, LeftPanel::Tabs},
      {Screen::LeaveOut, "Files to leave out", 680, LeftPanel::Tabs},
      {Screen::Account, "Account", 520, LeftPanel::Tabs},
      {Screen::ServiceDown, "Vandu isn't running", 420, LeftPanel::Welcome},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_title(c.screen, true), c.title);
    EXPECT_EQ(page_width(c.screen), c.width) << c.title;
    EXPECT_EQ(left_panel(c.screen), c.panel) << c.title;
  }
  // With false only the Folders title differs of the two tried; Status keeps the one from the
  // table.
  EXPECT_EQ(page_title(Screen::Folders, false), "Set up syncing");
  EXPECT_EQ(page_title(Screen::Status, false), "Status");
}

}  // namespace
}  // namespace vandu::ui
