// MIME types by name, the chunk layout's arithmetic, and which files get thumbnails.
#include "core/upload/mime.h"

#include <gtest/gtest.h>

#include "core/upload/thumbnail.h"
#include "core/upload/upload.h"

namespace vandu {
namespace {

// The last dot decides and case does not matter: backup.tar.gz counts as gz. A dot that only opens
// or ends the name, as in .png or trailing., makes no extension, so the generic type is expected,
// while ..hidden.txt has a later dot and counts as txt.
TEST(Mime, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.PDF", "application/pdf"},
      {"backup.tar.gz", "application/gzip"},
      {".png", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"photo.JPEG", "image/jpeg"},
      {"clip.m4v", "video/mp4"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"notes.markdown", "text/markdown"},
      {"archive.7z", "application/x-7z-compressed"},
      {"weird.unknown", "application/octet-stream"},
      {"..hidden.txt", "text/plain"},
      {"GRÜN.TXT", "text/plain"},
  };
  for (const auto& [name, mime] : cases) {
    EXPECT_EQ(mime_type_for_name(name), mime) << name;
  }
}

TEST(ChunkLayout, CountsStoredSizesAndAad) {
  const std::uint64_t mib8 = 8388608;
  EXPECT_EQ(chunk_count_for(0), 0u);
  EXPECT_EQ(stored_size_for(0), 0u);
  EXPECT_EQ(chunk_count_for(1), 1u);
  EXPECT_EQ(chunk_count_for(mib8), 1u);
  // A stored chunk is 28 bytes longer than its contents, so 8 MiB + 1 byte makes two chunks and 56
  // bytes more.
  EXPECT_EQ(stored_size_for(mib8), mib8 + 28);
  EXPECT_EQ(chunk_count_for(mib8 + 1), 2u);
  EXPECT_EQ(stored_size_for(mib8 + 1), mib8 + 1 + 56);
  // Both arguments as 32-bit numbers, high byte first: 258 = 1 * 256 + 2 gives 0, 0, 1, 2.
  const std::array<std::uint8_t, 8> aad = {0, 0, 1, 2, 0, 0, 0, 40};
  EXPECT_EQ(chunk_aad(258, 40), aad);
}

TEST(Thumbnails, OnlyPicturesAndVideosByExtension) {
  for (const char* yes : {"a.JPG", "b.heic", "c.3gp", "d.mkv", "/x/y/e.webp"}) {
    EXPECT_TRUE(wants_thumbnail(yes)) << yes;
  }
  // Here too a name that is only .jpg has no extension, and in d.jpg.txt the last one decides.
  for (const char* no : {"a.txt", "b", ".jpg", "c.pdf", "d.jpg.txt", "e.\xff"}) {
    EXPECT_FALSE(wants_thumbnail(no)) << no;
  }
}

}  // namespace
}  // namespace vandu
