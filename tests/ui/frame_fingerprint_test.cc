/*
 * Draws a small label and button repeatedly and compares the fingerprints of the resulting draw
 * data, which must stay equal for an unchanged picture and differ after one changed digit or a
 * hover.
 */
#include "ui/frame_fingerprint.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include "tests/ui/toolkit_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/labels.h"

namespace vandu::ui {
namespace {

using FrameFingerprintTest = testing::ToolkitTest;

TEST_F(FrameFingerprintTest, TheSamePictureHasTheSameFingerprintAndAnyChangeAnother) {
  std::string text = "Checked 5 s ago";
  ImVec2 button_centre;
  const auto body = [&] {
    kit::label(text, kSmall, kMutedText);
    kit::secondary_button("Sync now", 120);
    // The item's top left corner, moved by half the button's width of 120 and 17 down to land
    // inside it.
    button_centre = ImGui::GetItemRectMin();
    button_centre.x += 60;
    button_centre.y += 17;
  };
  frame(body);
  frame(body);
  const std::uint64_t idle = frame_fingerprint(*ImGui::GetDrawData());
  frame(body);
  EXPECT_EQ(frame_fingerprint(*ImGui::GetDrawData()), idle);

  text = "Checked 6 s ago";
  frame(body);
  const std::uint64_t later = frame_fingerprint(*ImGui::GetDrawData());
  EXPECT_NE(later, idle);

  move_mouse(button_centre);  // the hovered button is painted otherwise
  frame(body);
  // Compared with later, not idle, so the hover is the only difference.
  EXPECT_NE(frame_fingerprint(*ImGui::GetDrawData()), later);
}

}  // namespace
}  // namespace vandu::ui
