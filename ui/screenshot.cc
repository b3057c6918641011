// Framebuffer to PNG through glReadPixels and stb_image_write.
#include "ui/screenshot.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <fmt/format.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace vandu::ui {

namespace {

// Reads the back buffer as RGBA, turns its rows the right way up, encodes them as PNG in memory
// and writes the file last. Each step that fails returns its reason as text, so a failed read or
// encoding leaves the file untouched.
constexpr int kChannels = 4;

// Appends, so the PNG comes out whole whether the encoder hands it over in one piece or several.
void append_to_string(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<std::size_t>(size));
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> save_framebuffer_png(
    const std::filesystem::path& file, int width, int height) {
  // Comes before the casts below, where a negative size would turn into a huge one.
  if (width <= 0 || height <= 0) {
    return std::unexpected(
        fmt::format("the window has no pixels to save ({} × {})", width, height));
  }
  const std::size_t row = static_cast<std::size_t>(width) * kChannels;
  std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(height));
  while (glGetError() != GL_NO_ERROR) {
    // Errors of earlier calls are not this read's.
  }
  glReadBuffer(GL_BACK);
  // Rows without padding, as the buffer of width × 4 × height bytes expects.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    return std::unexpected(fmt::format("reading the window's pixels failed (GL error {:#x})",
                                       static_cast<unsigned>(error)));
  }
  // OpenGL's rows run bottom up.
  std::vector<std::uint8_t> top_down(pixels.size());
  // With a height of 3, row 0 is taken from row 2, row 1 from itself and row 2 from row 0.
  for (int y = 0; y < height; ++y) {
    std::memcpy(top_down.data() + static_cast<std::size_t>(y) * row,
                pixels.data() + static_cast<std::size_t>(height - 1 - y) * row, row);
  }
  std::string png;
  if (stbi_write_png_to_func(append_to_string, &png, width, height, kChannels, top_down.data(),
                             static_cast<int>(row)) == 0) {
    return std::unexpected(std::string("the picture could not be encoded as PNG"));
  }
  if (auto written = platform::write_private_file_in_place(file, png); !written) {
    return std::unexpected(
        fmt::format("cannot write the screenshot {}: {}", file.string(), written.error().text()));
  }
  return {};
}

}  // namespace vandu::ui
