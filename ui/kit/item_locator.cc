// The record of the items of the frame being drawn and of the frame before.
#include "ui/kit/item_locator.h"

#include <imgui_internal.h>

#include <vector>

#include "ui/kit/text_drawing.h"

namespace vandu::ui::kit {

namespace {

struct Noted {
  std::string label;
  LocatedItem item;
};

struct Record {
  bool on = false;
  int frame = -1;               // the frame that `current` belongs to
  std::vector<Noted> current;   // items of that frame so far
  std::vector<Noted> previous;  // items of the frame before it
};

Record& record() {
  static Record r;
  return r;
}

// The frame being drawn starts a list of its own; the finished one becomes the last.
void follow_frame(Record& r) {
  const int frame = GImGui != nullptr ? ImGui::GetFrameCount() : 0;
  if (frame != r.frame) {
    r.previous = std::move(r.current);
    r.current.clear();
    r.frame = frame;
  }
}

}  // namespace

void locate_items(bool on) {
  Record& r = record();
  r = Record{};
  r.on = on;
}

void note_item(std::string_view label, ImVec2 min, ImVec2 max, ImGuiID id) {
  Record& r = record();
  if (!r.on) {
    return;
  }
  follow_frame(r);
  r.current.push_back({std::string(shown_part(label)), {min, max, id}});
}

std::optional<LocatedItem> find_item(std::string_view label) {
  const Record& r = record();
  // While a frame that has noted items is being drawn, the last finished frame is the one before.
  const bool drawing_noted_frame =
      GImGui != nullptr && GImGui->WithinFrameScope && r.frame == ImGui::GetFrameCount();
  for (const Noted& noted : drawing_noted_frame ? r.previous : r.current) {
    if (noted.label == label) {
      return noted.item;
    }
  }
  return std::nullopt;
}

}  // namespace vandu::ui::kit
