// Painting the logo's pieces and the wordmark's letters.
#include "ui/logo.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

#include "ui/imgui_colour.h"
#include "ui/kit/text_drawing.h"
#include "ui/logo_geometry.h"

namespace vandu::ui {

namespace {

// Shared by measuring and painting, so the letters are drawn in the style their positions were
// computed for.
TextStyle wordmark_style(float height) {
  return {height, FontFamily::Display};
}

}  // namespace

void draw_logo(float size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return;
  }
  const ImVec2 origin = window->DC.CursorPos;
  const ImRect box(origin, ImVec2(origin.x + size, origin.y + size));
  // Space is claimed before the visibility test, so a clipped logo still takes its place in the
  // layout. The ID of 0 makes it an item that takes no input.
  ImGui::ItemSize(box.GetSize(), 0);
  if (!ImGui::ItemAdd(box, 0)) {
    return;
  }
  ImDrawList& list = *window->DrawList;
  std::vector<ImVec2> points;
  for (const LogoPiece& piece : logo_pieces()) {
    points.clear();
    for (const LogoPoint& design : piece_outline(piece)) {
      const LogoPoint placed = place_logo_point(design, {origin.x, origin.y}, size);
      points.emplace_back(static_cast<float>(placed.x), static_cast<float>(placed.y));
    }
    // The fill closes the outline itself and needs a convex shape, which the arcs give by turning
    // one way through a single full circle. A piece with a notch would be filled wrongly.
    list.AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), faded(piece.colour));
  }
}

WordmarkLayout measure_wordmark(float height) {
  // Letters are measured one at a time; layout_wordmark turns their sizes into positions.
  return layout_wordmark(height, [height](std::string_view letter) {
    const ImVec2 size = kit::text_size(wordmark_style(height), letter);
    return LetterSize{size.x, size.y};
  });
}

void draw_wordmark(float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) {
    return;
  }
  const WordmarkLayout layout = measure_wordmark(height);
  const ImVec2 origin = window->DC.CursorPos;
  const ImRect box(origin, ImVec2(origin.x + layout.width, origin.y + layout.height));
  ImGui::ItemSize(box.GetSize(), 0);
  if (!ImGui::ItemAdd(box, 0)) {
    return;
  }
  // letters and letter_x run in parallel: entry i of letter_x is that letter's distance from the
  // box's left edge.
  for (std::size_t i = 0; i < layout.letters.size(); ++i) {
    kit::paint_text(*window->DrawList, wordmark_style(height),
                    ImVec2(origin.x + layout.letter_x[i], origin.y), kLogoLight, layout.letters[i]);
  }
}

}  // namespace vandu::ui
