// The palette's colours in the toolkit's two colour forms.
#pragma once

#include <imgui.h>

#include "ui/palette.h"

namespace vandu::ui {

constexpr ImU32 to_imu32(Rgb colour) {
  return IM_COL32(colour.r, colour.g, colour.b, 255);
}

inline ImVec4 to_imvec4(Rgb colour) {
  return {colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f};
}

// The colour with the style's current opacity, so that what is drawn while disabled fades as
// the toolkit's own widgets do.
inline ImU32 faded(Rgb colour) {
  return ImGui::GetColorU32(to_imu32(colour));
}

}  // namespace vandu::ui
