// Writes the seed pictures of the EXIF fuzz corpus into the folder given as the argument:
//   build-fuzz/make_exif_seeds tests/fuzz/corpus/exif
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/exif/exif_images.h"

int main(int argc, char** argv) {
  using namespace vandu::testing;
  if (argc != 2) {
    std::cerr << "usage: make_exif_seeds FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // One block carries both dates and the other only DateTimeOriginal, so the corpus covers two
  // directory layouts as well as both byte orders.
  const std::string le = tiff_with_dates("2019:01:02 03:04:05", "2021:07:04 12:30:45", false);
  const std::string be = tiff_with_dates(std::nullopt, "2021:07:04 12:30:45", true);
  // The last seed is bare date text, not a picture, because the fuzz target also parses the first
  // 24 bytes of its input as a date.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"jpeg-ii.jpg", jpeg_with_exif(le)},      {"jpeg-mm.jpg", jpeg_with_exif(be)},
      {"png.png", png_with_exif(be)},           {"webp-exif-header.webp", webp_with_exif(le, true)},
      {"webp.webp", webp_with_exif(be, false)}, {"datetime.txt", "2021:07:04 12:30:45"},
  };
  for (const auto& [name, contents] : seeds) {
    std::ofstream out(folder / name, std::ios::binary);
    out << contents;
    // The folder must already exist: opening a file in a missing one fails, and the stream stays
    // failed through the insertion.
    if (!out) {
      std::cerr << "cannot write " << (folder / name) << "\n";
      return 1;
    }
  }
  return 0;
}
