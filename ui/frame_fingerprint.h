// A fingerprint of the picture that a frame's draw data describes: two frames with the same
// fingerprint render the same pixels, so the second need not be rendered.
#pragma once

#include <cstdint>

struct ImDrawData;

namespace vandu::ui {

std::uint64_t frame_fingerprint(const ImDrawData& data);

}  // namespace vandu::ui
