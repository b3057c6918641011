// capture_time on real files: what is read from disk, and when there is no answer at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/exif/capture_time.h"
#include "platform/files.h"
#include "tests/exif/exif_images.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

using namespace vandu::testing;
using platform::testing::TempFolder;

// Milliseconds since 1970 for the date below, taken as UTC: midnight of 2021-07-04 is 1625356800
// s, and 12:30:45 adds 45045 s.
constexpr std::int64_t kJuly4 = 1625401845000;

const std::string kTiff = tiff_with_dates(std::nullopt, "2021:07:04 12:30:45", false);

class CaptureTimeFileTest : public ::testing::Test {
 protected:
  std::filesystem::path plant(const std::string& name, const std::string& contents) {
    const std::filesystem::path path = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, so the contents are flushed
    // and the file closed before the caller reads it.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  TempFolder dir_;
};

TEST_F(CaptureTimeFileTest, ScansByContentNotByName) {
  EXPECT_EQ(capture_time(plant("photo.jpg", png_with_exif(kTiff))), kJuly4);
  EXPECT_EQ(capture_time(plant("photo.png", jpeg_with_exif(kTiff))), kJuly4);
}

TEST_F(CaptureTimeFileTest, AFileWithoutADateGivesZero) {
  EXPECT_EQ(capture_time(plant("empty.jpg", "")), 0);
  EXPECT_EQ(capture_time(plant("text.jpg", "not a picture at all")), 0);
}

// SOI and comment segments up to `app1_pos`, APP1 there, the scan, and `tail` filler bytes.
std::string jpeg_with_app1_at(std::size_t app1_pos, std::size_t tail) {
  std::string image = jpeg_soi();
  // A full comment segment takes 60004 bytes. Going on only while the gap exceeds 60008 leaves at
  // least 5 bytes for the closing segment, enough for its 4-byte header, and keeps its length
  // within 16 bits. app1_pos must be at least 6, or the unsigned subtractions wrap.
  while (app1_pos - image.size() > 60004 + 4) {
    image += jpeg_segment(0xFE, std::string(60000, 'c'));
  }
  image += jpeg_segment(0xFE, std::string(app1_pos - image.size() - 4, 'c'));
  return image + jpeg_app1(kTiff) + jpeg_scan() + std::string(tail, 'x');
}

TEST_F(CaptureTimeFileTest, ReadsOnlyTheFirst256KiB) {
  const std::size_t app1_size = jpeg_app1(kTiff).size();
  // The APP1 is 86 bytes long, so here it starts at 262058 and ends exactly at the limit. One byte
  // later its end is cut off and the answer is 0, not nullopt, since the file itself could be
  // read. The tail keeps both files longer than the limit.
  EXPECT_EQ(capture_time(plant("fits.jpg", jpeg_with_app1_at(262144 - app1_size, 500000))), kJuly4);
  EXPECT_EQ(capture_time(plant("cut.jpg", jpeg_with_app1_at(262144 - app1_size + 1, 500000))), 0);
}

TEST_F(CaptureTimeFileTest, FollowsLinks) {
  std::filesystem::create_symlink(plant("real.jpg", jpeg_with_exif(kTiff)), dir_ / "link.jpg");
  EXPECT_EQ(capture_time(dir_ / "link.jpg"), kJuly4);
}

TEST_F(CaptureTimeFileTest, NoAnswerWhenTheFileCannotBeRead) {
  EXPECT_EQ(capture_time(dir_ / "missing.jpg"), std::nullopt);
  std::filesystem::create_directory(dir_ / "folder.jpg");
  EXPECT_EQ(capture_time(dir_ / "folder.jpg"), std::nullopt);
  // A pipe without a writer would block a plain open.
  ASSERT_EQ(mkfifo((dir_ / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(capture_time(dir_ / "pipe.jpg"), std::nullopt);
}

TEST_F(CaptureTimeFileTest, ReadFilePrefixStopsAtTheLimit) {
  std::string contents(300000, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) {
    // The multiplier is odd, so the pattern runs through all 256 byte values, zero included,
    // before it repeats; a read that stopped at a zero or dropped a byte would show.
    contents[i] = static_cast<char>(i * 7);
  }
  const std::filesystem::path path = plant("data.bin", contents);
  EXPECT_EQ(platform::read_file_prefix(path, 262144), contents.substr(0, 262144));
  EXPECT_EQ(platform::read_file_prefix(path, 400000), contents);
  // A limit of 0 is a successful empty read, not an error.
  EXPECT_EQ(platform::read_file_prefix(path, 0), "");
  const auto missing = platform::read_file_prefix(dir_ / "missing", 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace vandu
