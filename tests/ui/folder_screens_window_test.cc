// The folder screen and the screen of the files to leave out in the real window under Xvfb,
// beside the test service with remote folders and a saved folder of its own: pictures probed
// where the tree's ticks, its listing error, the presets and the buttons must show, and the rules
// file that the screen read left as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "tests/ui/picture.h"
#include "tests/ui/ui_process.h"
#include "ui/palette.h"

namespace vandu::ui {
namespace {

namespace fs = std::filesystem;
using testing::Environment;
using testing::Picture;
using testing::run_ui;
using testing::StubService;
using testing::window_environment;

// The page's right-hand column, where the remote folder tree stands, clear of the form.
constexpr int kTreeLeft = 575;
constexpr int kTreeTop = 90;
constexpr int kTreeRight = 935;
constexpr int kTreeBottom = 420;
// Pixels of a box's fill: a ticked box's, round its check mark, and an unticked one's.
constexpr int kTickedFill = 120;
constexpr int kUntickedFill = 150;
constexpr int kBoxArea = 256;
// Pixels of the box colours that the smoothing of other edges gives, far fewer than a box.
constexpr int kStray = 60;
// The red of errors, also where text smooths it into the dark background, and never the
// accents, which hold more green for their red (above 0.6 of it; the red, under 0.5).
bool reddish(Rgb pixel) {
  return pixel.r > 100 && pixel.g * 100 < pixel.r * 56;
}

class FolderScreensWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs a display: run under xvfb-run";
    }
    env_ = window_environment(folder_.path());
    env_["VANDU_STUB_ACCOUNT"] = "ann@example.com";
  }
  void remote_folders(std::string_view lines) {
    std::ofstream(folder_ / "folders.txt") << lines;
    env_["VANDU_STUB_FOLDERS"] = (folder_ / "folders.txt").string();
  }
  // Runs the window to a screenshot, after the steps of test input when there are any.
  Picture screenshot(const std::string& name, const std::string& input = "") {
    StubService service(env_);
    const fs::path shot = folder_ / name;
    std::vector<std::string> args = {"--screenshot", shot.string()};
    if (!input.empty()) {
      std::ofstream(folder_ / (name + ".input")) << input;
      args.insert(args.begin(), {"--input", (folder_ / (name + ".input")).string()});
    }
    const auto ended = run_ui(args, env_);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err, "");
    return Picture(shot);
  }

  platform::testing::TempFolder folder_;
  Environment env_;
};

TEST_F(FolderScreensWindowTest, TheFolderScreenShowsTheRemoteFoldersTickedAndTheStartButton) {
  remote_folders("Documents\nPhotos\nPhotos/2024\nMusic\nVideos\nOld backups\n");
  const Picture picture = screenshot("folders.png");
  ASSERT_TRUE(picture.loaded());
  // Five ticked boxes, none unticked, each with its check mark, in the tree's frame.
  const int ticked = picture.count(kSelected, kTreeLeft, kTreeTop, kTreeRight, kTreeBottom);
  EXPECT_GT(ticked, 5 * kTickedFill) << ticked;
  EXPECT_LT(ticked, 5 * kBoxArea) << ticked;
  EXPECT_LT(picture.count(kField, kTreeLeft, kTreeTop, kTreeRight, kTreeBottom), kStray);
  EXPECT_GT(picture.count(kAccent, kTreeLeft, kTreeTop, kTreeRight, kTreeBottom, 30), 5 * 8);
  EXPECT_GT(picture.count(kSurface, kTreeLeft, kTreeTop, kTreeRight, kTreeBottom), 20000);
  // "Start syncing" (150 × 34) in the left column, and no error anywhere.
  EXPECT_GT(picture.count(kStrongAccent, 200, 200, kTreeLeft, 400), 3500);
  EXPECT_EQ(picture.count_where(reddish, 190, 0, 940, 640), 0);
}

TEST_F(FolderScreensWindowTest, TheSavedChoicesShowUntickedFoldersAndAListingErrorStaysInTheTree) {
  const fs::path saved = folder_ / "Vandu";
  fs::create_directory(saved);
  env_["VANDU_STUB_SAVED_FOLDER"] = saved.string();
  env_["VANDU_STUB_SAVED_EXCLUDED"] = "Music";
  remote_folders("Documents\nMusic\nVideos\n");
  const Picture folders = screenshot("saved.png", "click Folders\n");
  ASSERT_TRUE(folders.loaded());
  const int unticked = folders.count(kField, kTreeLeft, kTreeTop, kTreeRight, kTreeBottom);
  EXPECT_GT(unticked, kUntickedFill) << unticked;  // one box
  EXPECT_LT(unticked, kBoxArea + kStray) << unticked;
  const int ticked = folders.count(kSelected, kTreeLeft, kTreeTop, kTreeRight, kTreeBottom);
  EXPECT_GT(ticked, 2 * kTickedFill) << ticked;
  EXPECT_LT(ticked, 2 * kBoxArea) << ticked;
  // The notice about newly unticked folders is not shown: Music was left out already.
  EXPECT_EQ(folders.count(kAmber, 190, 0, 940, 640, 3), 0);

  remote_folders("!\tThe folders could not be listed\n");
  const Picture failed = screenshot("failed.png", "click Folders\n");
  ASSERT_TRUE(failed.loaded());
  EXPECT_GT(failed.count_where(reddish, kTreeLeft, kTreeTop, kTreeRight, kTreeBottom), 150);
  EXPECT_LT(failed.count(kSelected, kTreeLeft, kTreeTop, kTreeRight, kTreeBottom), kStray);
}

TEST_F(FolderScreensWindowTest, TheFilesToLeaveOutShowTheSavedFoldersPresetsAndOwnRules) {
  const fs::path saved = folder_ / "Vandu";
  fs::create_directory(saved);
  const std::string rules =
      "# Vandu ignore rules. One pattern per line: * is any run of characters, ? is one "
      "character,\n# a trailing / means folders only, a leading / means from the top folder, # "
      "starts a comment.\n\n# preset: logs\n*.log\n\n*.bak\nSecret folder/\n";
  std::ofstream(saved / ".vanduignore") << rules;
  env_["VANDU_STUB_SAVED_FOLDER"] = saved.string();
  const Picture picture = screenshot("leave-out.png", "click Files to leave out\n");
  ASSERT_TRUE(picture.loaded());
  // The presets stand in two columns under the hint: one ticked box (Log files, on the right)
  // and five unticked ones.
  const int presets_top = 90;
  const int presets_bottom = 280;
  const int ticked = picture.count(kSelected, 560, presets_top, 935, presets_bottom);
  EXPECT_GT(ticked, kTickedFill) << ticked;
  EXPECT_LT(ticked, kBoxArea) << ticked;
  EXPECT_LT(picture.count(kSelected, 190, presets_top, 560, presets_bottom), kStray);
  EXPECT_GT(picture.count(kAccent, 560, presets_top, 935, presets_bottom, 30), 8);
  EXPECT_GT(picture.count(kField, 190, presets_top, 935, presets_bottom), 5 * kUntickedFill);
  // The own rules in their editor, and "Save" (120 × 34) below the page.
  EXPECT_GT(picture.count(kText, 190, presets_bottom, 935, 380, 40), 40);
  EXPECT_GT(picture.count(kStrongAccent, 190, 380, 935, 640), 3000);
  // Reading the file for the editor left it as it was.
  std::ifstream in(saved / ".vanduignore");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), rules);
}

}  // namespace
}  // namespace vandu::ui
