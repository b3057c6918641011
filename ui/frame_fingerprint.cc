// FNV-1a over the draw data: the display's size and scale, and every list's vertices, indices
// and commands (clip rectangles, textures, offsets and counts).
#include "ui/frame_fingerprint.h"

#include <imgui.h>

#include <cstddef>

namespace vandu::ui {

namespace {

// The state carries over from one add to the next, so the hash depends on the whole run of bytes
// and their order, not on how they were divided into calls.
class Fnv1a {
 public:
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      // The product wraps modulo 2^64, which is well defined for unsigned numbers and part of the
      // algorithm.
      hash_ = (hash_ ^ bytes[i]) * kPrime;
    }
  }
  // This hashes the value's bytes in memory, so T should have no padding, whose content is
  // unspecified.
  template <typename T>
  void add_value(const T& value) {
    add(&value, sizeof value);
  }
  std::uint64_t value() const { return hash_; }

 private:
  static constexpr std::uint64_t kPrime = 0x100000001b3;
  std::uint64_t hash_ = 0xcbf29ce484222325;
};

}  // namespace

std::uint64_t frame_fingerprint(const ImDrawData& data) {
  Fnv1a hash;
  hash.add_value(data.DisplayPos.x);
  hash.add_value(data.DisplayPos.y);
  hash.add_value(data.DisplaySize.x);
  hash.add_value(data.DisplaySize.y);
  hash.add_value(data.FramebufferScale.x);
  hash.add_value(data.FramebufferScale.y);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    // Size counts elements, hence the multiplication; for an empty buffer it is 0 and Data is not
    // read.
    hash.add(list.VtxBuffer.Data,
             static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    hash.add(list.IdxBuffer.Data,
             static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    // The fields are added one by one, so that padding and fields with no part in the fingerprint
    // stay out.
    for (const ImDrawCmd& command : list.CmdBuffer) {
      hash.add_value(command.ClipRect.x);
      hash.add_value(command.ClipRect.y);
      hash.add_value(command.ClipRect.z);
      hash.add_value(command.ClipRect.w);
      hash.add_value(command.TextureId);
      hash.add_value(command.VtxOffset);
      hash.add_value(command.IdxOffset);
      hash.add_value(command.ElemCount);
      hash.add_value(command.UserCallback != nullptr);
    }
  }
  return hash.value();
}

}  // namespace vandu::ui
