// A vertical scroll area as high as its content but never higher than a bound (nor lower than a
// floor), as wide as the available width or as given. Its items are reached from the keyboard
// as if they stood in the region around it. The toolkit's scrolling regions have a fixed height,
// so the area remembers its content's height from the frame before; a change of content shows
// at its new height one frame later.
//
//   kit::ScrollArea area("page", max_height);
//   ...content...
//   const bool overflowed = area.end();
#pragma once

#include <imgui.h>

#include <string_view>

namespace vandu::ui::kit {

class ScrollArea {
 public:
  ScrollArea(std::string_view id, float max_height, float min_height = 0, float width = 0);
  ~ScrollArea();
  ScrollArea(const ScrollArea&) = delete;
  ScrollArea& operator=(const ScrollArea&) = delete;

  // Ends the area (the destructor does when this was not called); true when the content is
  // taller than the area.
  bool end();

  float height() const { return height_; }

 private:
  ImGuiID id_ = 0;
  float height_ = 0;
  bool ended_ = false;
  bool overflowed_ = false;
};

}  // namespace vandu::ui::kit
