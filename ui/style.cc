// The theme's colours and sizes in the toolkit's style.
#include "ui/style.h"

#include <imgui.h>

#include "ui/imgui_colour.h"
#include "ui/text_styles.h"

namespace vandu::ui {

// Puts the theme's spacing, rounding and palette colours over the toolkit's dark colour scheme,
// writing only to the style it is given. Sizes that are not set here keep the values the style
// came with.
void apply_theme_style(ImGuiStyle& style) {
  // This has to come first: it fills the colour table, and a later call would undo the palette
  // colours set below.
  ImGui::StyleColorsDark(&style);

  style.ItemSpacing = {kItemSpacing.x, kItemSpacing.y};
  style.FramePadding = {kButtonPadding.x, kButtonPadding.y};
  style.FrameRounding = kWidgetRounding;
  style.GrabRounding = kWidgetRounding;
  style.WindowBorderSize = 1;
  // Outlines of frames depend on the state; the kit draws them.
  style.FrameBorderSize = 0;

  // The table is indexed by ImGuiCol_ values; entries not assigned below keep their dark scheme
  // colour.
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = to_imvec4(kText);
  colours[ImGuiCol_TextDisabled] = to_imvec4(kMutedText);
  colours[ImGuiCol_WindowBg] = to_imvec4(kSurface);
  // Alpha 0 lets the window's surface show through child regions; the scrollbar's track does the
  // same.
  colours[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  colours[ImGuiCol_PopupBg] = to_imvec4(kSurface);
  colours[ImGuiCol_Border] = to_imvec4(kBorder);
  colours[ImGuiCol_FrameBg] = to_imvec4(kField);
  colours[ImGuiCol_FrameBgHovered] = to_imvec4(kHovered);
  colours[ImGuiCol_FrameBgActive] = to_imvec4(kPressed);
  colours[ImGuiCol_Button] = to_imvec4(kField);
  colours[ImGuiCol_ButtonHovered] = to_imvec4(kHovered);
  colours[ImGuiCol_ButtonActive] = to_imvec4(kPressed);
  // Selectable rows use the Header colours, and the plain one marks a selected row at rest.
  colours[ImGuiCol_Header] = to_imvec4(kSelected);
  colours[ImGuiCol_HeaderHovered] = to_imvec4(kHovered);
  colours[ImGuiCol_HeaderActive] = to_imvec4(kPressed);
  colours[ImGuiCol_CheckMark] = to_imvec4(kAccent);
  colours[ImGuiCol_SliderGrab] = to_imvec4(kAccent);
  colours[ImGuiCol_SliderGrabActive] = to_imvec4(kStrongAccent);
  colours[ImGuiCol_Separator] = to_imvec4(kBorder);
  colours[ImGuiCol_SeparatorHovered] = to_imvec4(kHoverOutline);
  colours[ImGuiCol_SeparatorActive] = to_imvec4(kPressedOutline);
  colours[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  colours[ImGuiCol_ScrollbarGrab] = to_imvec4(kIdleOutline);
  colours[ImGuiCol_ScrollbarGrabHovered] = to_imvec4(kHoverOutline);
  colours[ImGuiCol_ScrollbarGrabActive] = to_imvec4(kPressedOutline);
  colours[ImGuiCol_TextSelectedBg] = to_imvec4(kSelected);
  // The toolkit's progress bar takes its fill from this entry.
  colours[ImGuiCol_PlotHistogram] = to_imvec4(kStrongAccent);
  // Marks the item that keyboard navigation has reached.
  colours[ImGuiCol_NavHighlight] = to_imvec4(kAccent);
}

}  // namespace vandu::ui
