// The preview of a 24-megapixel photo through the vandu-thumbnailer helper, as the service makes
// it for an upload: wall time of a whole run (start, decode, scale, encode, exit) and the
// helper's peak resident memory. The goals are under 0.5 s and under 200 MiB.
//
//   vandu_preview_bench [--helper PATH] [--rounds 5] [--folder DIR]
//
// The photo (6000 x 4000, smooth colours with fine grain, quality 90) is written to a fresh
// folder under DIR and removed at the end.
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "bench/bench_support.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "syncd/shell_thumbnail.h"

namespace vandu {
namespace {

using namespace bench;

bool write_photo(const std::filesystem::path& path, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  std::minstd_rand grain(7);
  for (int y = 0; y < height; ++y) {
    guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const int noise = static_cast<int>(grain() % 16);
      row[x * 3] = static_cast<guint8>((x * 255 / width + noise) & 0xFF);
      row[x * 3 + 1] = static_cast<guint8>((y * 255 / height + noise) & 0xFF);
      row[x * 3 + 2] = static_cast<guint8>(((x + y) * 127 / (width + height) + 64 + noise) & 0xFF);
    }
  }
  const bool saved =
      gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
  g_object_unref(pixbuf);
  return saved;
}

int run(const std::filesystem::path& helper, int rounds, const std::filesystem::path& parent) {
  const std::filesystem::path folder =
      parent / fmt::format("vandu-preview-bench-{}", to_hex(random_bytes(4)));
  std::filesystem::create_directories(folder);
  const std::filesystem::path photo = folder / "photo.jpg";
  if (!write_photo(photo, 6000, 4000)) {
    fmt::print(stderr, "cannot write the photo\n");
    std::filesystem::remove_all(folder);
    return 1;
  }
  fmt::print("photo: 6000 x 4000, {:.1f} MB\n", megabytes(std::filesystem::file_size(photo)));
  std::vector<double> times;
  std::uint64_t peak = 0;
  std::size_t preview_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    const ThumbnailerRun result = run_thumbnailer(helper, photo);
    times.push_back(seconds_since(start));
    if (!result.jpeg || !result.status) {
      fmt::print(stderr, "the helper made no preview\n");
      std::filesystem::remove_all(folder);
      return 1;
    }
    peak = std::max(peak, result.status->peak_memory_bytes);
    preview_bytes = result.jpeg->size();
  }
  std::filesystem::remove_all(folder);
  std::sort(times.begin(), times.end());
  fmt::print(
      "preview of 24 MP through the helper: median {:.3f} s, best {:.3f} s, worst {:.3f} s "
      "(goal under 0.5 s); preview {} bytes\n",
      times[times.size() / 2], times.front(), times.back(), preview_bytes);
  fmt::print("helper peak resident memory: {:.1f} MiB (goal under 200 MiB)\n", mebibytes(peak));
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Preview of a 24-megapixel photo through vandu-thumbnailer."};
  std::string helper = VANDU_THUMBNAILER;
  int rounds = 5;
  std::string folder = std::filesystem::temp_directory_path();
  app.add_option("--helper", helper, "the vandu-thumbnailer program");
  app.add_option("--rounds", rounds, "runs of the helper")->check(CLI::PositiveNumber);
  app.add_option("--folder", folder, "where the photo is written");
  CLI11_PARSE(app, argc, argv);
  return vandu::run(helper, rounds, folder);
}
