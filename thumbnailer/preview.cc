#include "thumbnailer/preview.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace vandu {
namespace {

// How much of the start the format is told from.
constexpr std::size_t kSniffBytes = 4096;

// Gives up one reference, so a GObjectPtr must be handed a reference of its own, never a borrowed
// one.
template <typename T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

// How a decoder shows that a file ended early.
enum class Truncation {
  Fails,        // the decoder fails by itself
  MissingRows,  // the decoder leaves rows unfilled without failing; its row reports tell
  MadeUp,       // libjpeg makes the missing rows up, so the data is checked for its end marker
};

struct Format {
  std::string_view mime;
  std::array<std::string_view, 2> loaders;  // gdk-pixbuf's names, the first one available wins
  Truncation truncation;
};

constexpr std::array<Format, 9> kFormats = {{
    {"image/jpeg", {"jpeg", ""}, Truncation::MadeUp},
    {"image/png", {"png", ""}, Truncation::MissingRows},
    {"image/gif", {"gif", ""}, Truncation::Fails},
    {"image/bmp", {"bmp", ""}, Truncation::MissingRows},
    {"image/tiff", {"tiff", ""}, Truncation::Fails},
    {"image/webp", {"webp", ""}, Truncation::Fails},
    {"image/heif", {"heif/avif", ""}, Truncation::Fails},
    {"image/heic", {"heif/avif", ""}, Truncation::Fails},
    {"image/avif", {"avif", "heif/avif"}, Truncation::Fails},
}};

// No file name is passed, so the content alone decides. A content type is not a MIME type on every
// platform, hence the second call; a type outside kFormats gets no preview.
std::optional<Format> sniff(std::string_view picture) {
  const std::size_t length = std::min(picture.size(), kSniffBytes);
  std::unique_ptr<char, decltype(&g_free)> type(
      g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(picture.data()), length,
                           nullptr),
      &g_free);
  std::unique_ptr<char, decltype(&g_free)> mime(g_content_type_get_mime_type(type.get()), &g_free);
  if (!mime) {
    return std::nullopt;
  }
  for (const Format& format : kFormats) {
    if (format.mime == mime.get()) {
      return format;
    }
  }
  return std::nullopt;
}

// What the loader reports while it decodes: the picture's size, and which rows it has filled.
struct Progress {
  int width = 0;
  int height = 0;
  bool too_large = false;
  bool scaled_by_loader = false;
  bool rows_reported = false;
  // One flag per row of the picture, and empty unless the format is of the MissingRows sort, so
  // the check for unfilled rows passes the others.
  std::vector<bool> rows;
};

// The size that fits within the preview square, never larger than the picture.
std::pair<int, int> fitted(int width, int height) {
  const int longest = std::max(width, height);
  if (longest <= kPreviewSide) {
    return {width, height};
  }
  const double scale = static_cast<double>(kPreviewSide) / longest;
  // A long, thin picture could round to nothing on its short side: at a scale of 0.02, 10 pixels
  // become 0.2 and round to 0, so at least one is kept.
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  progress->width = width;
  progress->height = height;
  if (width < 1 || height < 1 || width > kLargestPictureSide || height > kLargestPictureSide) {
    // A size of zero makes the decoder stop before it allocates anything.
    progress->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (progress->scaled_by_loader) {
    const auto [w, h] = fitted(width, height);
    if (w != width || h != height) {
      gdk_pixbuf_loader_set_size(loader, w, h);
    }
    return;
  }
  if (progress->rows_reported) {
    progress->rows.assign(static_cast<std::size_t>(height), false);
  }
}

// Rows are marked whole, whatever part of their width was updated. The range is clipped to the
// picture: with 100 rows, y 96 and height 8 mark rows 96 to 99. Without tracked rows the loop does
// nothing.
void on_area_updated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  const int rows = static_cast<int>(progress->rows.size());
  for (int row = std::max(0, y); row < std::min(rows, y + height); ++row) {
    progress->rows[static_cast<std::size_t>(row)] = true;
  }
}

// The names are tried in order, since which loaders exist depends on the installation: AVIF falls
// back to the second name when the first has no loader. The caller owns the result.
GdkPixbufLoader* new_loader(const Format& format) {
  for (std::string_view name : format.loaders) {
    if (name.empty()) {
      break;
    }
    if (GdkPixbufLoader* loader =
            gdk_pixbuf_loader_new_with_type(std::string(name).c_str(), nullptr)) {
      return loader;
    }
  }
  return nullptr;
}

// Takes over `error` and frees it once the text is copied. The caller's own pointer is not reset
// and must not be used afterwards.
std::string take_message(GError* error, std::string_view fallback) {
  std::string message = error != nullptr ? error->message : std::string(fallback);
  g_clear_error(&error);
  return message;
}

// The picture laid on white, without an alpha channel. A picture whose alpha is 0 everywhere
// has no real transparency and keeps its colours.
GObjectPtr<GdkPixbuf> flattened(GdkPixbuf* picture) {
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const bool alpha = gdk_pixbuf_get_has_alpha(picture);
  const guint8* source = gdk_pixbuf_read_pixels(picture);
  GObjectPtr<GdkPixbuf> out(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  if (!out) {
    return nullptr;
  }
  // Stays false without an alpha channel, which also keeps the loop below from reading a fourth
  // byte that three-channel pixels lack.
  bool any_alpha = false;
  for (int y = 0; alpha && !any_alpha && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (source[y * stride + x * channels + 3] != 0) {
        any_alpha = true;
        break;
      }
    }
  }
  guint8* target = gdk_pixbuf_get_pixels(out.get());
  const int out_stride = gdk_pixbuf_get_rowstride(out.get());
  for (int y = 0; y < height; ++y) {
    const guint8* in = source + static_cast<std::ptrdiff_t>(y) * stride;
    guint8* to = target + static_cast<std::ptrdiff_t>(y) * out_stride;
    for (int x = 0; x < width; ++x, in += channels, to += 3) {
      for (int c = 0; c < 3; ++c) {
        to[c] = any_alpha ? flatten_on_white(in[c], in[3]) : in[c];
      }
    }
  }
  return out;
}

}  // namespace

// Adding 127 rounds the division to nearest: channel 100 at alpha 128 gives 12927 / 255 = 50, plus
// 127 of white, 177. Alpha 255 returns the channel and alpha 0 returns 255. The first term never
// exceeds alpha, so the sum fits in a byte.
std::uint8_t flatten_on_white(std::uint8_t channel, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((channel * alpha + 127) / 255 + 255 - alpha);
}

// Walks the segments from marker to marker instead of searching for the end marker, because a
// thumbnail embedded in a segment carries an end marker of its own. Bytes after the picture's end
// marker are not looked at.
bool jpeg_is_complete(std::string_view data) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data[at]); };
  if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) {
    return false;
  }
  std::size_t at = 2;
  for (;;) {
    if (at >= data.size() || byte(at) != 0xFF) {
      return false;
    }
    while (at < data.size() && byte(at) == 0xFF) {  // fill bytes before a marker
      ++at;
    }
    if (at >= data.size()) {
      return false;
    }
    const unsigned char marker = byte(at++);
    if (marker == 0xD9) {
      return true;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      continue;  // markers without a length
    }
    if (at + 2 > data.size()) {
      return false;
    }
    // The length counts its own two bytes but not the marker: 0x00 0x10 is 16, and `at` moves 16
    // bytes on to the next marker. Less than 2 is malformed.
    const std::size_t length = byte(at) << 8 | byte(at + 1);
    if (length < 2 || at + length > data.size()) {
      return false;
    }
    at += length;
    if (marker != 0xDA) {
      continue;
    }
    // Entropy-coded data runs to the next marker: 0xFF followed by neither a stuffed zero nor
    // a restart marker.
    while (at + 1 < data.size() && !(byte(at) == 0xFF && byte(at + 1) != 0x00 &&
                                     !(byte(at + 1) >= 0xD0 && byte(at + 1) <= 0xD7))) {
      ++at;
    }
    if (at + 1 >= data.size()) {
      return false;
    }
  }
}

[[nodiscard]] std::expected<std::string, NoPreview> make_preview(std::string_view picture) {
  const std::optional<Format> format = sniff(picture);
  if (!format) {
    return std::unexpected(NoPreview{"not a picture format that is previewed"});
  }
  if (format->truncation == Truncation::MadeUp && !jpeg_is_complete(picture)) {
    return std::unexpected(NoPreview{"the JPEG data ends early"});
  }
  // A JPEG is decoded straight at the preview's size, which is much faster; other formats are
  // decoded whole, so that the rows a cut-off file leaves unfilled are seen. The loader reports
  // into `progress`, which therefore outlives it.
  Progress progress;
  progress.scaled_by_loader = format->truncation == Truncation::MadeUp;
  progress.rows_reported = format->truncation == Truncation::MissingRows;
  GObjectPtr<GdkPixbufLoader> loader(new_loader(*format));
  if (!loader) {
    return std::unexpected(NoPreview{"no decoder for " + std::string(format->mime)});
  }
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &progress);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &progress);

  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(picture.data()), picture.size(), &error);
  std::string write_failure = written ? "" : take_message(error, "decoding failed");
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  if (progress.too_large) {
    return std::unexpected(NoPreview{"the picture is larger than 20,000 pixels on a side"});
  }
  if (!written) {
    return std::unexpected(NoPreview{write_failure});
  }
  if (!closed) {
    return std::unexpected(NoPreview{take_message(error, "decoding failed")});
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) {
    return std::unexpected(NoPreview{"the decoder gave no picture"});
  }
  if (std::find(progress.rows.begin(), progress.rows.end(), false) != progress.rows.end()) {
    return std::unexpected(NoPreview{"the picture's data ends early"});
  }

  GObjectPtr<GdkPixbuf> oriented(gdk_pixbuf_apply_embedded_orientation(decoded));
  if (!oriented) {
    return std::unexpected(NoPreview{"the orientation could not be applied"});
  }
  const auto [width, height] =
      fitted(gdk_pixbuf_get_width(oriented.get()), gdk_pixbuf_get_height(oriented.get()));
  GObjectPtr<GdkPixbuf> scaled(
      width == gdk_pixbuf_get_width(oriented.get()) &&
              height == gdk_pixbuf_get_height(oriented.get())
          ? GDK_PIXBUF(g_object_ref(oriented.get()))
          : gdk_pixbuf_scale_simple(oriented.get(), width, height, GDK_INTERP_BILINEAR));
  if (!scaled) {
    return std::unexpected(NoPreview{"the picture could not be scaled"});
  }
  GObjectPtr<GdkPixbuf> opaque = flattened(scaled.get());
  if (!opaque) {
    return std::unexpected(NoPreview{"out of memory"});
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  const std::string quality = std::to_string(kPreviewQuality);
  char* keys[] = {const_cast<char*>("quality"), nullptr};
  char* values[] = {const_cast<char*>(quality.c_str()), nullptr};
  if (!gdk_pixbuf_save_to_bufferv(opaque.get(), &buffer, &size, "jpeg", keys, values, &error)) {
    return std::unexpected(NoPreview{take_message(error, "encoding failed")});
  }
  std::string jpeg_bytes(buffer, size);
  g_free(buffer);
  return jpeg_bytes;
}

}  // namespace vandu
