// The real window under Xvfb worked through its screens by its own test input (--input), beside
// the test service with scripted replies: the sign-in and two-step forms send what was typed
// (the service's log hides the secrets) and show the service's refusal under the page; the
// status screen shows a pass with its progress and problems and sends its commands; the tabs
// reach the account screen. Each ends in a screenshot probed where the screen must show.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/ui/ui_process.h"
#include "ui/palette.h"
#include "ui/panel_layout.h"

namespace vandu::ui {
namespace {

using testing::Environment;
using testing::run_ui;
using testing::StubService;
using testing::window_environment;

// Pixels of a PNG in the box from (x0, y0) to (x1, y1), exclusive, painted in `colour` over
// `background` at least half covered: small text's edges blend the two, and its thin strokes
// seldom cover a pixel whole. -1 when the picture cannot be read.
int count_painted(const std::filesystem::path& png, Rgb colour, Rgb background, int x0, int y0,
                  int x1, int y1) {
  int width = 0;
  int height = 0;
  int channels = 0;
  const std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
      stbi_load(png.c_str(), &width, &height, &channels, 3), stbi_image_free);
  if (!pixels) {
    return -1;
  }
  const double dr = colour.r - background.r;
  const double dg = colour.g - background.g;
  const double db = colour.b - background.b;
  const double length = dr * dr + dg * dg + db * db;
  int found = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
      const stbi_uc* p = pixels.get() + (static_cast<std::size_t>(y) * width + x) * 3;
      const double pr = p[0] - background.r;
      const double pg = p[1] - background.g;
      const double pb = p[2] - background.b;
      // How far along the way from the background to the colour, and how far off that way.
      const double t = (pr * dr + pg * dg + pb * db) / length;
      const double er = pr - t * dr;
      const double eg = pg - t * dg;
      const double eb = pb - t * db;
      found += t >= 0.5 && t <= 1.05 && er * er + eg * eg + eb * eb < 100 ? 1 : 0;
    }
  }
  return found;
}

class ScreensWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs a display: run under xvfb-run";
    }
    env_ = window_environment(folder_.path());
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
  }
  // Runs the window through the input lines and photographs it; the picture's path.
  std::filesystem::path play(const std::string& name, const std::string& input) {
    write(name + ".input", input);
    const auto shot = folder_ / (name + ".png");
    const auto ended = run_ui(
        {"--input", (folder_ / (name + ".input")).string(), "--screenshot", shot.string()}, env_);
    EXPECT_EQ(ended.status, 0) << ended.err;
    return shot;
  }

  platform::testing::TempFolder folder_;
  Environment env_;
};

TEST_F(ScreensWindowTest, SignInAndTheTwoStepCodeAreSentAsTypedAndARefusalShowsUnderThePage) {
  write("answers",
        "login {\"result\":\"totp_required\"}\n"
        "login {\"result\":\"error\",\"message\":\"That code was not accepted.\"}\n");
  env_["VANDU_STUB_ANSWERS"] = (folder_ / "answers").string();
  StubService service(env_);
  const auto shot = play("sign-in",
                         "type ann@example.com\nkey Tab\ntype correct horse\nclick Sign in\n"
                         "type 123456\nkey Enter\n");

  std::vector<std::string> logins;
  for (const std::string& line : StubService::request_lines(env_)) {
    if (line.starts_with("login ")) {
      logins.push_back(line);
    }
  }
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_NE(logins[0].find("\"email\":\"ann@example.com\",\"password\":\"(hidden)\",\"code\":null"),
            std::string::npos)
      << logins[0];
  EXPECT_NE(logins[1].find("\"code\":\"(hidden)\""), std::string::npos) << logins[1];
  const std::string log = [&] {
    std::ifstream in(env_.at("VANDU_STUB_LOG"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(log.find("correct horse"), std::string::npos);

  // Still the two-step page beside the welcome panel, with the refusal in red under the form.
  const int panel = static_cast<int>(panel_layout(LeftPanel::Welcome).width);
  EXPECT_GT(count_painted(shot, kCard, kPageBackground, 0, 300, panel - 2, 500), 10000);
  EXPECT_GT(count_painted(shot, kRed, kPageBackground, panel + 1, 200, 940, 640), 20);
}

TEST_F(ScreensWindowTest, TheStatusScreenShowsThePassAndItsProblemsAndTheTabsReachTheAccount) {
  const long now = static_cast<long>(std::time(nullptr));
  write("status.json",
        "{\"result\":\"status\",\"remembered\":true,\"daemon_version\":\"0.1.1\","
        "\"logged_in_as\":\"ann@example.com\",\"syncing_path\":\"/home/ann/Vandu\","
        "\"saved_path\":\"/home/ann/Vandu\",\"mode\":\"sync\",\"sync_status\":\"syncing\","
        "\"plan_name\":\"Plus\",\"quota_bytes\":1000,\"used_bytes\":500,"
        "\"progress\":{\"verb\":\"Uploading\",\"done\":20,\"total\":40,\"since\":" +
            std::to_string(now) +
            "},"
            "\"problems\":[{\"at\":0,\"kind\":\"error\",\"path\":\"Bad/CON.txt\","
            "\"detail\":\"The file system here does not allow this name\"}]}");
  env_["VANDU_STUB_STATUS"] = (folder_ / "status.json").string();
  StubService service(env_);
  const int panel = static_cast<int>(panel_layout(LeftPanel::Tabs).width);

  const auto status = play("status", "click Pause\n");
  EXPECT_NE(StubService::request_lines(env_).back().find("pause"), std::string::npos);
  // The progress bar half filled in the strong accent, the problem's detail in amber, and the
  // current tab's marker.
  EXPECT_GT(count_painted(status, kStrongAccent, kField, panel + 1, 60, 940, 140), 300);
  EXPECT_GT(count_painted(status, kAmber, kSurface, panel + 1, 140, 940, 640), 20);
  EXPECT_GT(count_painted(status, kStrongAccent, kSelected, 0, 60, panel, 300), 30);

  const auto account = play("account", "click Account\n");
  // The plan's bar, half filled, in the account card.
  EXPECT_GT(count_painted(account, kStrongAccent, kField, panel + 1, 60, 940, 200), 300);
}

}  // namespace
}  // namespace vandu::ui
