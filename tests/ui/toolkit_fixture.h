// Dear ImGui without a display: a context per test over one font atlas built from the installed
// fonts, frames drawn into a plain window at the top-left, a mouse to move and press, and the
// draw data of the last frame to read back.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/palette.h"

namespace vandu::ui::testing {

class ToolkitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // One frame whose items `body` draws inside a window of 600 × 500 at the top-left.
  void frame(const std::function<void()>& body);

  void move_mouse(ImVec2 pos) { ImGui::GetIO().MousePos = pos; }
  void mouse_down(bool down) { ImGui::GetIO().MouseDown[0] = down; }
  // A click at `pos` over three frames: hover, press, release; `body` is drawn in each.
  void click(ImVec2 pos, const std::function<void()>& body);

  // Whether a vertex of the last frame has this colour (alpha 255 unless given).
  static bool drew_colour(Rgb colour, int alpha = 255);

  static const std::vector<std::string>& install_warnings() { return warnings_; }

  static constexpr float kWindowWidth = 600;
  static constexpr float kWindowHeight = 500;

 private:
  static ImFontAtlas* atlas_;
  static std::unique_ptr<Fonts> fonts_;
  static std::vector<std::string> warnings_;
  ImGuiContext* context_ = nullptr;
};

}  // namespace vandu::ui::testing
