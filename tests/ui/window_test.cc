// The real window under Xvfb with Mesa's software renderer, beside the test service: a
// screenshot of the window at start probed at the pixels where the theme and the logo must show,
// the signed-in frame once the service's status has arrived, the window's size and size hints as
// the X server holds them, a clean end on the close button that leaves the service running, a
// second start that brings the first window forward, the service started beside the window when
// none answers, and the failures that end the program with a status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/support/temp_folder.h"
#include "tests/ui/picture.h"
#include "tests/ui/ui_process.h"
#include "tests/ui/x11_probe.h"
#include "ui/logo_geometry.h"
#include "ui/palette.h"
#include "ui/panel_layout.h"

namespace vandu::ui {
namespace {

using testing::Environment;
using testing::Picture;
using testing::pixel_is;
using testing::run_ui;
using testing::StubService;
using testing::window_environment;

// The pixel under a point of the logo's design grid, as the welcome panel places the logo.
std::pair<int, int> logo_pixel(LogoPoint design) {
  const PanelLayout panel = panel_layout(LeftPanel::Welcome);
  const LogoPoint placed = place_logo_point(
      design, {panel.margin_x + panel.logo_indent, panel.margin_y}, panel.logo_size);
  return {static_cast<int>(placed.x), static_cast<int>(placed.y)};
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs a display: run under xvfb-run";
    }
    env_ = window_environment(folder_.path());
  }

  platform::testing::TempFolder folder_;
  Environment env_;
};

TEST_F(WindowTest, AtStartTheWindowShowsThePageThePanelAndTheLogo) {
  StubService service(env_);
  const auto shot = folder_ / "start.png";
  const auto ended = run_ui({"--screenshot", shot.string()}, env_);
  ASSERT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "");
  const Picture picture(shot);
  ASSERT_TRUE(picture.loaded());
  EXPECT_EQ(picture.width(), 940);
  EXPECT_EQ(picture.height(), 640);

  const PanelLayout panel = panel_layout(LeftPanel::Welcome);
  const int panel_width = static_cast<int>(panel.width);
  // The page, the panel, and the separator line between them.
  EXPECT_TRUE(pixel_is(picture, 700, 400, kPageBackground));
  EXPECT_TRUE(pixel_is(picture, 935, 635, kPageBackground));
  EXPECT_TRUE(pixel_is(picture, panel_width + 10, 5, kPageBackground));
  EXPECT_TRUE(pixel_is(picture, 120, 400, kCard));
  EXPECT_TRUE(pixel_is(picture, 3, 635, kCard));
  EXPECT_TRUE(Picture::near(picture.at(panel_width, 300), kBorder, 3));

  // Inside each piece of the logo, and in the diagonal gap between them.
  const auto [light_x, light_y] = logo_pixel({16, 48});
  EXPECT_TRUE(pixel_is(picture, light_x, light_y, kLogoLight));
  const auto [light2_x, light2_y] = logo_pixel({40, 50});
  EXPECT_TRUE(pixel_is(picture, light2_x, light2_y, kLogoLight));
  const auto [accent_x, accent_y] = logo_pixel({46, 14});
  EXPECT_TRUE(pixel_is(picture, accent_x, accent_y, kStrongAccent));
  const auto [gap_x, gap_y] = logo_pixel({32, 18});
  EXPECT_TRUE(pixel_is(picture, gap_x, gap_y, kCard));
  // Outside the square the panel shows.
  const auto [outside_x, outside_y] = logo_pixel({4, 4});
  EXPECT_TRUE(pixel_is(picture, outside_x, outside_y, kCard));

  // The wordmark's letters right of the logo, and the page title in bright text.
  const int wordmark_left = static_cast<int>(panel.margin_x + panel.logo_size + panel.logo_gap);
  const int row_top = static_cast<int>(panel.margin_y);
  EXPECT_GT(picture.count(kLogoLight, wordmark_left, row_top, wordmark_left + 120,
                          row_top + static_cast<int>(panel.logo_size)),
            40);
  EXPECT_EQ(picture.count(kLogoLight, wordmark_left + 130, row_top, panel_width, row_top + 30), 0);
  EXPECT_GT(picture.count(kBrightText, panel_width + 1, 80, 940, 140, 3), 40);
}

TEST_F(WindowTest, OnceASignedInServiceAnswersTheFrameHasTheTabsPanel) {
  env_["VANDU_STUB_ACCOUNT"] = "ann@example.com";
  StubService service(env_);
  const auto shot = folder_ / "signed-in.png";
  const auto ended = run_ui({"--screenshot", shot.string()}, env_);
  ASSERT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "");
  const Picture picture(shot);
  ASSERT_TRUE(picture.loaded());
  const int tabs_width = static_cast<int>(panel_layout(LeftPanel::Tabs).width);
  ASSERT_LT(tabs_width, static_cast<int>(panel_layout(LeftPanel::Welcome).width));
  EXPECT_TRUE(pixel_is(picture, tabs_width - 5, 400, kCard));
  EXPECT_TRUE(pixel_is(picture, tabs_width + 10, 400, kPageBackground));
  EXPECT_TRUE(Picture::near(picture.at(tabs_width, 300), kBorder, 3));
  // The page title ("Set up syncing") stands where the signed-out screens have their gap.
  EXPECT_GT(picture.count(kBrightText, tabs_width + 1, 20, 940, 70, 3), 40);
}

TEST_F(WindowTest, TheWindowOpensAtItsSizeWithItsLeastSizeAndEndsCleanlyWhenClosed) {
  StubService service(env_);
  testing::X11Probe x11;
  ASSERT_TRUE(x11.connected());
  testing::UiProcess window({}, env_);
  const auto facts = x11.wait_for_window(window.pid(), "Vandu", std::chrono::seconds(60));
  ASSERT_TRUE(facts.has_value()) << window.wait(std::chrono::seconds(1)).err;
  EXPECT_EQ(facts->width, 940);
  EXPECT_EQ(facts->height, 640);
  // The least size is set just after the window is made, so it may show a moment later.
  std::optional<testing::WindowFacts> limited = facts;
  testing::eventually_true([&] {
    limited = x11.wait_for_window(window.pid(), "Vandu", std::chrono::seconds(1));
    return limited && limited->min_width.has_value();
  });
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(limited->min_width, 780);
  EXPECT_EQ(limited->min_height, 540);

  // The window polls the service while it shows the sign-in screen.
  EXPECT_TRUE(testing::eventually_true([&] {
    const auto heard = StubService::requests(env_);
    return std::count(heard.begin(), heard.end(), "status") >= 3;
  }));

  x11.request_close(facts->id);
  const auto ended = window.wait();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "");
  // The service runs on: the window never asks it to stop.
  EXPECT_TRUE(StubService::answers(env_));
  const auto heard = StubService::requests(env_);
  EXPECT_EQ(std::count(heard.begin(), heard.end(), "shutdown"), 0);
}

TEST_F(WindowTest, ASecondStartBringsTheFirstWindowForwardAndEnds) {
  StubService service(env_);
  testing::X11Probe x11;
  ASSERT_TRUE(x11.connected());
  testing::UiProcess first({}, env_);
  const auto facts = x11.wait_for_window(first.pid(), "Vandu", std::chrono::seconds(60));
  ASSERT_TRUE(facts.has_value()) << first.wait(std::chrono::seconds(1)).err;
  x11.hide_and_unfocus(facts->id);
  ASSERT_FALSE(x11.shown_and_focused(facts->id));

  const auto second = run_ui({}, env_);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(testing::eventually_true([&] { return x11.shown_and_focused(facts->id); }));
  // A screenshot cannot be taken of the window of another start.
  const auto shot = run_ui({"--screenshot", (folder_ / "second.png").string()}, env_);
  EXPECT_EQ(shot.status, 1);
  EXPECT_EQ(shot.err, "vandu-ui: another window of this user is open, so no screenshot is taken\n");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "second.png"));

  x11.request_close(facts->id);
  const auto ended = first.wait();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "");
}

TEST_F(WindowTest, WithNoServiceAnsweringTheWindowStartsTheOneBesideItBeforeItOpens) {
  // The window and the test service in a folder of their own, as an installation has them.
  const auto bin = folder_ / "bin";
  std::filesystem::create_directory(bin);
  for (const auto& [from, name] : {std::pair{testing::ui_program(), "vandu-ui"},
                                   std::pair{testing::stub_service_program(), "vandu-syncd"}}) {
    std::error_code linked;
    std::filesystem::create_hard_link(from, bin / name, linked);
    if (linked) {
      std::filesystem::copy_file(from, bin / name);
    }
  }
  ASSERT_FALSE(StubService::answers(env_));
  const auto shot = folder_ / "started.png";
  const auto ended = run_ui({"--screenshot", shot.string()}, env_, bin / "vandu-ui");
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "");
  // The service was answering before the window opened, and stays once it has closed.
  const auto heard = StubService::requests(env_);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), "status");
  EXPECT_TRUE(StubService::answers(env_));
  EXPECT_TRUE(StubService::shut_down(env_));
  const Picture picture(shot);
  ASSERT_TRUE(picture.loaded());
  EXPECT_TRUE(pixel_is(picture, 120, 400, kCard));  // the sign-in screen's welcome panel
}

TEST_F(WindowTest, FailuresEndTheProgramWithAStatusAndAReason) {
  StubService service(env_);
  // No display to open the window on.
  Environment no_display = env_;
  no_display.erase("DISPLAY");
  const auto headless = run_ui({}, no_display);
  EXPECT_EQ(headless.status, 1);
  EXPECT_NE(headless.err.find("vandu-ui: cannot open the window"), std::string::npos)
      << headless.err;

  // A screenshot that cannot be written.
  const auto unwritable = run_ui({"--screenshot", (folder_ / "no/such/folder.png").string()}, env_);
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_NE(unwritable.err.find("cannot write the screenshot"), std::string::npos)
      << unwritable.err;

  const auto malformed = run_ui({"--screenshot"}, env_);
  EXPECT_EQ(malformed.status, 2);
  EXPECT_NE(malformed.err.find("--screenshot needs a value"), std::string::npos) << malformed.err;
}

}  // namespace
}  // namespace vandu::ui
