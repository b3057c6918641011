// The folder screen and the screen of the files to leave out drawn in the toolkit without a
// display, over App with scripted answers: a tree of thousands of folders lays out only the rows
// in sight, a click on a folder's expander opens it and asks for its listing, a click on its box
// leaves it out and greys the folders below, the arrow keys and Space do the same far down a
// long tree, the tester's verdict shows under the typed name, and "Save" writes the rules.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "tests/ui/scripted_service.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/app.h"
#include "ui/screens/folders_screen.h"
#include "ui/screens/leave_out_screen.h"

namespace vandu::ui {
namespace {

using testing::CountingLauncher;
using testing::ScriptedSink;

int vertices_drawn() {
  int count = 0;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    count += data->CmdLists[i]->VtxBuffer.Size;
  }
  return count;
}

// The scroll area of the remote folder tree: the one region inside the test's window.
ImGuiWindow* tree_region() {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (window->ParentWindow != nullptr && (window->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
        (window->Flags & ImGuiWindowFlags_Popup) == 0) {
      return window;
    }
  }
  return nullptr;
}

class FolderScreensKitTest : public testing::ToolkitTest {
 protected:
  FolderScreensKitTest()
      : app_(AppServices{sink_, clock_, launcher_, nullptr}, AppSettings{"https://a.test", "/f"}) {}

  void signed_in_with(std::vector<std::string> names) {
    DaemonStatus status;
    status.logged_in_as = "ann@example.com";
    status.daemon_version = "0.1.1";
    sink_.reply(0, status);
    app_.update();
    draw();  // asks for the top level
    ASSERT_TRUE(sink_.last_is<ListFoldersRequest>());
    sink_.reply(sink_.sent.size() - 1, FoldersResponse{std::move(names)});
    app_.update();
    // The tree's region takes its height from the frame before.
    draw();
    draw();
  }
  void draw() {
    frame([&] { draw_folders_screen(app_); });
  }
  // The middle of a row's expander and of its box, by the row's index from the top and the
  // folder's depth.
  ImVec2 expander_of(int row, int depth = 0) const { return at(row, 8 + 18.0f * depth + 9); }
  ImVec2 box_of(int row, int depth = 0) const { return at(row, 8 + 18.0f * depth + 18 + 4 + 8); }
  ImVec2 at(int row, float x) const {
    const ImGuiWindow* tree = tree_region();
    EXPECT_NE(tree, nullptr);
    return tree == nullptr ? ImVec2() : ImVec2(tree->Pos.x + x, tree->Pos.y + 8 + 30.0f * row + 12);
  }

  platform::FakeClock clock_;
  ScriptedSink sink_;
  CountingLauncher launcher_;
  App app_;
};

TEST_F(FolderScreensKitTest, ATreeOfThousandsOfFoldersLaysOutOnlyTheRowsInSight) {
  std::vector<std::string> few;
  for (int i = 0; i < 30; ++i) {
    few.push_back("Folder " + std::to_string(i));
  }
  signed_in_with(few);
  const int drawn_for_few = vertices_drawn();

  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) {
    many.push_back("Folder " + std::to_string(i));
  }
  app_.folder_setup().forget_folder_tree();
  draw();
  sink_.reply(sink_.sent.size() - 1, FoldersResponse{many});
  app_.update();
  draw();
  draw();
  ASSERT_EQ(app_.folder_setup().folder_tree->size(), 5000u);
  EXPECT_LT(vertices_drawn(), drawn_for_few * 3 / 2);
  // The region scrolls over the whole tree.
  const ImGuiWindow* tree = tree_region();
  ASSERT_NE(tree, nullptr);
  EXPECT_GT(tree->ContentSize.y, 5000 * 30.0f);
}

TEST_F(FolderScreensKitTest, ClicksOpenAFolderAndLeaveItOutWithEverythingBelow) {
  signed_in_with({"Photos", "Work"});
  const auto body = [&] { draw_folders_screen(app_); };
  click(expander_of(0), body);
  FolderNode& photos = (*app_.folder_setup().folder_tree)[0];
  EXPECT_TRUE(photos.expanded);
  ASSERT_TRUE(sink_.last_is<ListFoldersRequest>());
  EXPECT_EQ(sink_.request<ListFoldersRequest>(sink_.sent.size() - 1).path, "Photos");
  sink_.reply(sink_.sent.size() - 1, FoldersResponse{{"2024"}});
  app_.update();
  draw();

  click(box_of(0), body);
  EXPECT_TRUE(app_.folder_setup().unticked.contains("Photos"));
  // The folder below is shown unticked and cannot be changed (a service may have saved it as
  // left out beside its parent).
  app_.folder_setup().unticked.insert("Photos/2024");
  click(box_of(1, 1), body);
  EXPECT_TRUE(app_.folder_setup().unticked.contains("Photos/2024"));
  EXPECT_TRUE(drew_colour(kMutedText, 153));  // the faded label of the disabled box
  app_.folder_setup().unticked.erase("Photos/2024");
  click(box_of(0), body);
  EXPECT_TRUE(app_.folder_setup().unticked.empty());
  click(box_of(2), body);  // Work, below Photos and its child
  EXPECT_TRUE(app_.folder_setup().unticked.contains("Work"));
  EXPECT_FALSE((*photos.children)[0].expanded);
}

// The keys of the toolkit's keyboard navigation, pressed for one frame and let go in the next.
class FolderScreensKeyboardTest : public FolderScreensKitTest {
 protected:
  void SetUp() override {
    FolderScreensKitTest::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.KeyMap[ImGuiKey_DownArrow] = kDown;
    io.KeyMap[ImGuiKey_RightArrow] = kRight;
    io.KeyMap[ImGuiKey_Space] = kSpace;
  }
  void press(int key) {
    ImGui::GetIO().KeysDown[key] = true;
    draw();
    ImGui::GetIO().KeysDown[key] = false;
    draw();
  }
  static constexpr int kDown = 1;
  static constexpr int kRight = 2;
  static constexpr int kSpace = 3;
};

TEST_F(FolderScreensKeyboardTest, TheArrowsReachAFolderFarDownTheTreeAndSpaceOpensOrUnticksIt) {
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) {
    many.push_back("Folder " + std::to_string(i));
  }
  signed_in_with(many);
  // Down through the form to the tree's region, and into it.
  for (int i = 0; i < 20 && (tree_region() == nullptr || GImGui->NavWindow != tree_region()); ++i) {
    if (tree_region() != nullptr && GImGui->NavId == tree_region()->ChildId) {
      press(kSpace);
    } else {
      press(kDown);
    }
  }
  ImGuiWindow* tree = tree_region();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(GImGui->NavWindow, tree);
  // Down goes from expander to expander: forty rows down, far below the rows in sight, the
  // region has scrolled along; Space opens that folder, and Right goes on to its box.
  for (int i = 0; i < 40; ++i) {
    press(kDown);
  }
  press(kSpace);
  const FolderNode& reached = (*app_.folder_setup().folder_tree)[40];
  EXPECT_TRUE(reached.expanded);
  ASSERT_TRUE(sink_.last_is<ListFoldersRequest>());
  EXPECT_EQ(sink_.request<ListFoldersRequest>(sink_.sent.size() - 1).path, "Folder 40");
  EXPECT_GT(tree->Scroll.y, 30 * 30.0f);
  press(kRight);
  press(kSpace);
  EXPECT_EQ(app_.folder_setup().unticked, std::set<std::string>{"Folder 40"});
}

TEST_F(FolderScreensKitTest, TheTesterSaysWhatTheRulesBeingEditedDoAndSaveWritesThem) {
  platform::testing::TempFolder folder;
  DaemonStatus status;
  status.logged_in_as = "ann@example.com";
  status.daemon_version = "0.1.1";
  status.saved_path = folder.path().string();
  sink_.reply(0, status);
  app_.update();
  app_.switch_tab(Screen::LeaveOut);
  LeaveOutEditor& editor = app_.leave_out();
  editor.ticked_presets = {"video"};
  const auto body = [&] {
    draw_leave_out_screen(app_);
    draw_leave_out_actions(app_);
  };
  frame(body);
  EXPECT_FALSE(drew_colour(kAmber));
  editor.tester_text = "Photos/holiday.mov";
  frame(body);
  EXPECT_TRUE(drew_colour(kAmber));  // "This would be left out."
  editor.tester_text = "Photos/holiday.jpg";
  frame(body);
  EXPECT_FALSE(drew_colour(kAmber));

  ImVec2 save;
  frame([&] {
    draw_leave_out_screen(app_);
    draw_leave_out_actions(app_);
    save = ImGui::GetItemRectMin();  // "Cancel", beside "Save"
  });
  click(ImVec2(save.x - 60, save.y + 17), body);
  EXPECT_EQ(app_.screen(), Screen::Status);
  EXPECT_TRUE(sink_.last_is<SyncNowRequest>());
  std::ifstream in(folder / ".vanduignore");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("# preset: video\n*.mp4\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vandu::ui
