/*
 * Runs ImGui frames with no window or renderer behind them. The suite builds one font atlas with
 * its fonts, and each test binds these to a context of its own. `frame` ends in ImGui::Render,
 * whose draw data `drew_colour` then reads, so a test must draw a frame before asking about
 * colours.
 */
#include "tests/ui/toolkit_fixture.h"

#include "ui/font_sources.h"
#include "ui/imgui_colour.h"
#include "ui/style.h"

namespace vandu::ui::testing {

ImFontAtlas* ToolkitTest::atlas_ = nullptr;
std::unique_ptr<Fonts> ToolkitTest::fonts_;
std::vector<std::string> ToolkitTest::warnings_;

void ToolkitTest::SetUpTestSuite() {
  atlas_ = IM_NEW(ImFontAtlas)();
  warnings_.clear();
  fonts_ = Fonts::install(*atlas_, installed_font_files(),
                          [](std::string_view line) { warnings_.emplace_back(line); });
}

void ToolkitTest::TearDownTestSuite() {
  // The fonts go before the atlas they were installed into.
  fonts_.reset();
  IM_DELETE(atlas_);
  atlas_ = nullptr;
}

void ToolkitTest::SetUp() {
  context_ = ImGui::CreateContext(atlas_);
  ImGuiIO& io = ImGui::GetIO();
  // Without a file name ImGui neither loads nor saves window settings, so runs cannot influence
  // each other.
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60;
  // Far outside the window, so nothing is hovered until a test moves the mouse.
  io.MousePos = ImVec2(-1000, -1000);
  apply_theme_style(ImGui::GetStyle());
  bind_fonts(fonts_.get());
}

void ToolkitTest::TearDown() {
  bind_fonts(nullptr);
  ImGui::DestroyContext(context_);
}

void ToolkitTest::frame(const std::function<void()>& body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight));
  ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  body();
  ImGui::End();
  ImGui::Render();
}

void ToolkitTest::click(ImVec2 pos, const std::function<void()>& body) {
  // ImGui finds the hovered window from the previous frame's layout, so the press needs a hover
  // frame first.
  move_mouse(pos);
  frame(body);
  mouse_down(true);
  frame(body);
  mouse_down(false);
  frame(body);
}

bool ToolkitTest::drew_colour(Rgb colour, int alpha) {
  const ImU32 wanted = IM_COL32(colour.r, colour.g, colour.b, alpha);
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer) {
      if (vertex.col == wanted) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace vandu::ui::testing
