// The JPEG preview of a picture, as the preview helper makes it from a file that may have come
// from anywhere: the format is told from the content, and only JPEG, PNG, GIF, BMP, TIFF, WebP,
// HEIF and AVIF are decoded (never SVG or any other format the decoders know); a side over
// 20,000 pixels, a picture whose data ends early and anything the decoder refuses give no
// preview. The embedded orientation is applied, the picture is scaled down (never up) to fit
// 400 x 400, transparent pixels are laid on white, and the result is a JPEG of quality 80.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vandu {

inline constexpr int kPreviewSide = 400;
inline constexpr int kLargestPictureSide = 20000;
inline constexpr int kPreviewQuality = 80;

// Why a picture has no preview (for the helper's own use; the service only sees that it has
// none).
struct NoPreview {
  std::string reason;
};

[[nodiscard]] std::expected<std::string, NoPreview> make_preview(std::string_view picture);

// A colour channel of a straight-alpha pixel laid on white: c x a / 255 + 255 - a, rounded.
std::uint8_t flatten_on_white(std::uint8_t channel, std::uint8_t alpha);

// Whether JPEG data runs from its start marker through every segment and scan to its end marker
// (data after the end marker does not matter).
bool jpeg_is_complete(std::string_view data);

}  // namespace vandu
