/*
 * Runs the capture-time code on pictures and TIFF bytes built in memory, from the whole scan down
 * to its parts. One table of pictures serves two tests: the first checks the intact images, the
 * second the prefixes of the small ones. Hand-made TIFF blocks then put cuts and offsets where
 * they do the most harm, and the tag reader, the date parser and the extension check are called
 * directly. The scan answers 0 for no date, while the tag reader and the parser return nullopt.
 */
#include "core/exif/capture_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/exif/exif_images.h"

namespace vandu {
namespace {

using namespace vandu::testing;

constexpr std::string_view kJuly4Text = "2021:07:04 12:30:45";
constexpr std::int64_t kJuly4 = 1625401845000;
constexpr std::string_view kJan2Text = "2019:01:02 03:04:05";
// Taken as UTC: 1546387200 s at midnight plus 11045 s for 03:04:05.
constexpr std::int64_t kJan2 = 1546398245000;

std::int64_t scan(const std::string& image) {
  return exif_capture_time_ms(as_bytes(image));
}

std::string original_only(std::string_view text, bool big_endian = false) {
  return tiff_with_dates(std::nullopt, text, big_endian);
}

// COM segments of `total` bytes or a little more.
std::string comment_padding(std::size_t total) {
  std::string padding;
  // Whole segments of 60004 bytes are added, so the result overshoots: 200000 gives four, 240016
  // bytes, which leaves room for an APP1 before 262144, and 262144 gives five, 300020 bytes.
  while (padding.size() < total) {
    padding += jpeg_segment(0xFE, std::string(60000, 'c'));
  }
  return padding;
}

struct ScanCase {
  std::string name;
  std::string image;
  std::int64_t expected;
  std::int64_t date_time = 0;  // DateTime, which a prefix that loses DateTimeOriginal gives
};

// In the odd-sized WebP row, ICCP with 3 data bytes takes 8 + 3 + 1 = 12 bytes, so EXIF starts at
// 24; a scan that forgot the pad byte would look at 23. The row with a bad original beside a good
// DateTime expects 0 but still sets date_time, because a prefix may lose the original and fall
// back to DateTime.
std::vector<ScanCase> scan_cases() {
  const std::string le = original_only(kJuly4Text);
  const std::string be = original_only(kJuly4Text, true);
  return {
      {"jpeg little-endian", jpeg_with_exif(le), kJuly4},
      {"jpeg big-endian", jpeg_with_exif(be), kJuly4},
      {"png little-endian", png_with_exif(le), kJuly4},
      {"png big-endian", png_with_exif(be), kJuly4},
      {"webp with Exif header", webp_with_exif(le, true), kJuly4},
      {"webp without Exif header", webp_with_exif(be, false), kJuly4},
      {"original wins over DateTime", jpeg_with_exif(tiff_with_dates(kJan2Text, kJuly4Text, true)),
       kJuly4, kJan2},
      {"DateTime alone", jpeg_with_exif(tiff_with_dates(kJan2Text, std::nullopt, false)), kJan2},
      {"a bad original is not replaced by DateTime",
       jpeg_with_exif(tiff_with_dates(kJan2Text, "2021:13:04 12:30:45", false)), 0, kJan2},
      {"padded with white space and cut at a zero",
       jpeg_with_exif(original_only(" \t" + std::string(kJuly4Text) + " \n" + '\0' + "junk")),
       kJuly4},
      {"year 1970", jpeg_with_exif(original_only("1970:06:01 00:00:00")), 0},
      {"month 13", jpeg_with_exif(original_only("2021:13:04 12:30:45")), 0},
      {"all digits zero", jpeg_with_exif(original_only("0000:00:00 00:00:00")), 0},
      {"no dates", jpeg_with_exif(tiff_with_dates(std::nullopt, std::nullopt, false)), 0},
      {"jpeg fill bytes, restart markers and other segments before APP1",
       jpeg_soi() + "\xFF\xFF" + "\xFF\xD0" + "\x00" + jpeg_segment(0xE0, "JFIF") +
           jpeg_segment(0xE1, "XMP stuff") + jpeg_app1(le) + jpeg_scan(),
       kJuly4},
      {"jpeg scan before APP1", jpeg_soi() + jpeg_scan() + jpeg_app1(le), 0},
      {"jpeg end of image before APP1", jpeg_soi() + "\xFF\xD9" + jpeg_app1(le), 0},
      {"png eXIf after IDAT", png_with_exif(le, true), 0},
      {"webp odd-sized chunk before EXIF",
       webp_of_chunks(riff_chunk("ICCP", "abc") + riff_chunk("EXIF", le)), kJuly4},
      {"TIFF byte order IM", jpeg_with_exif("IM" + le.substr(2)), 0},
      {"TIFF magic 43", jpeg_with_exif(le.substr(0, 2) + put16(43, false) + le.substr(4)), 0},
      {"neither JPEG, PNG nor WebP", "GIF89a" + le, 0},
      {"raw TIFF", le, 0},
      {"APP1 within the first 256 KiB",
       jpeg_soi() + comment_padding(200000) + jpeg_app1(le) + jpeg_scan(), kJuly4},
      {"APP1 beyond the first 256 KiB",
       jpeg_soi() + comment_padding(262144) + jpeg_app1(le) + jpeg_scan(), 0},
  };
}

TEST(ExifCaptureTime, ReadsTheDateOfEachContainer) {
  for (const ScanCase& c : scan_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan(c.image), c.expected);
  }
}

// Each prefix is copied into a buffer of exactly its size, so that a read past its end is caught
// by the sanitizer build.
TEST(ExifCaptureTime, EveryTruncationGivesZeroOrADateOfThePicture) {
  for (const ScanCase& c : scan_cases()) {
    // Trying each prefix costs the square of the size: for an image of 240000 bytes it would copy
    // about 29 GB. This leaves out the two rows around the 256 KiB limit.
    if (c.image.size() > 4096) {
      continue;
    }
    SCOPED_TRACE(c.name);
    for (std::size_t cut = 0; cut <= c.image.size(); ++cut) {
      const Bytes prefix(c.image.begin(), c.image.begin() + static_cast<std::ptrdiff_t>(cut));
      const std::int64_t result = exif_capture_time_ms(prefix);
      // In a row that expects 0, a date other than its DateTime fails, so a cut must not turn a
      // refused date into an accepted one.
      if (result != 0 && result != c.date_time) {
        EXPECT_EQ(result, c.expected) << "cut at " << cut;
      }
    }
  }
}

// A little-endian TIFF block with kJan2Text stored at 8, ahead of IFD0 at 28, so that the
// buffer can end right after an entry that refers to it. `rest` follows the entry count.
std::string tiff_with_early_date(std::uint16_t claimed_entries, const std::string& rest) {
  // The header takes 8 bytes and the text with its zero 20, which puts the entry count at 28 and
  // the first entry at 30.
  return "II" + put16(42, false) + put32(28, false) + std::string(kJan2Text) + '\0' +
         put16(claimed_entries, false) + rest;
}

const std::string kDateTimeAt8 =
    put16(kDateTimeTag, false) + put16(2, false) + put32(20, false) + put32(8, false);

TEST(ExifCaptureTime, Ifd0CutShortGivesZeroEvenAfterADate) {
  // The single entry fills 30 to 41 and the block ends there, without a next-directory offset; the
  // date still counts. With two entries claimed, IFD0 would have to reach 54, so the DateTime
  // already present is dropped.
  EXPECT_EQ(scan(jpeg_soi() + jpeg_app1(tiff_with_early_date(1, kDateTimeAt8))), kJan2);
  EXPECT_EQ(scan(jpeg_soi() + jpeg_app1(tiff_with_early_date(2, kDateTimeAt8))), 0);
}

TEST(ExifCaptureTime, ExifDirectoryCutShortFallsBackToDateTime) {
  // IFD0 ends at 58, where the Exif directory claims two entries; the buffer ends inside the
  // first, a DateTimeOriginal.
  const std::string exif_pointer =
      put16(0x8769, false) + put16(4, false) + put32(1, false) + put32(58, false) + put32(0, false);
  // Only 8 of the entry's 12 bytes are there: tag, type and count can be read, the value offset
  // cannot. Unlike a cut in IFD0, this leaves the DateTime of the complete IFD0 in force.
  const std::string cut_directory =
      put16(2, false) + put16(kDateTimeOriginalTag, false) + put16(2, false) + put32(20, false);
  EXPECT_EQ(scan(jpeg_soi() +
                 jpeg_app1(tiff_with_early_date(2, kDateTimeAt8 + exif_pointer + cut_directory))),
            kJan2);
}

TEST(ExifCaptureTime, LooksAtTheFirst300EntriesOfIfd0) {
  // With 299 fillers DateTime is the 300th entry and is found; with 300 it is the 301st and is
  // passed over, though the directory is intact.
  for (std::size_t before : {299u, 300u}) {
    std::vector<TiffEntry> ifd0(before, TiffEntry{0x0100, 3, 1, put16(1, false)});
    ifd0.push_back(ascii_entry(kDateTimeTag, kJan2Text));
    EXPECT_EQ(scan(jpeg_with_exif(tiff_block(ifd0, {}, false))), before < 300 ? kJan2 : 0)
        << before << " entries before DateTime";
  }
}

TEST(ExifCaptureTime, OffsetsNearTheTopOfTheirRangeGiveZero) {
  // Adding the 2 bytes of the entry count to 0xFFFFFFFF in 32 bits gives 1, which would pass a
  // bounds check.
  std::string huge_ifd0 = "MM" + put16(42, true) + put32(0xFFFFFFFF, true) + std::string(40, '\0');
  EXPECT_EQ(scan(jpeg_with_exif(huge_ifd0)), 0);

  // The empty Exif list below keeps tiff_block from adding a pointer of its own. This one leads
  // past the end, and DateTime is used as if it were absent.
  std::vector<TiffEntry> exif_pointer = {{0x8769, 4, 1, put32(0xFFFFFFF0, false)},
                                         ascii_entry(kDateTimeTag, kJan2Text)};
  EXPECT_EQ(scan(jpeg_with_exif(tiff_block(exif_pointer, {}, false))), kJan2);

  // The first segment claims 65535 bytes, far more than the buffer holds. The valid APP1 behind it
  // lies inside that claimed range, so it must not be found.
  const std::string huge_segment =
      jpeg_soi() + "\xFF\xE2\xFF\xFF" + jpeg_app1(original_only(kJuly4Text));
  EXPECT_EQ(scan(huge_segment), 0);
  // Read in 32 bits, 8 + 0xFFFFFFFF + 1 would wrap around to the EXIF chunk that follows.
  const std::string huge_chunk = webp_of_chunks("ICCP" + put32(0xFFFFFFFF, false) +
                                                riff_chunk("EXIF", original_only(kJuly4Text)));
  EXPECT_EQ(scan(huge_chunk), 0);
}

// A TIFF header followed by one entry at 8, and the long value (when any) at 20.
std::string one_entry(std::uint16_t type, std::uint32_t count, std::string value_field,
                      std::string_view long_value = {}) {
  // The type is at 10, the count at 12 and the value field at 16. The value field is written as
  // given, so a short one ends the data inside the entry.
  return "II" + put16(42, false) + put32(8, false) + put16(0x0132, false) + put16(type, false) +
         put32(count, false) + value_field + std::string(long_value);
}

TEST(ExifAsciiTag, ReadsInlineAndOffsetValues) {
  struct Case {
    std::string name;
    std::string data;
    // nullopt means the entry is refused; a value of nothing but white space is accepted and gives
    // an empty string.
    std::optional<std::string> expected;
  };
  // Values with zeros inside are built with an explicit length, since a plain literal would end at
  // the first zero. Some literals are split because a hex escape swallows the hex digits after it:
  // \xFF directly before b would read as \xFFb. The count-64 row also shows that a terminating
  // zero is not required.
  const std::vector<Case> cases = {
      {"inline, count 4", one_entry(2, 4, std::string("ab\0\0", 4)), "ab"},
      {"inline, count 3, trimmed", one_entry(2, 3, std::string(" x \0", 4)), "x"},
      {"inline, count 1", one_entry(2, 1, std::string("z\0\0\0", 4)), "z"},
      {"at an offset", one_entry(2, 6, put32(20, false), std::string("hello\0", 6)), "hello"},
      {"ill-formed UTF-8 replaced",
       one_entry(2, 4,
                 std::string("a\xFF"
                             "b\0",
                             4)),
       "a\xEF\xBF\xBD"
       "b"},
      {"Unicode white space trimmed",
       one_entry(2, 9, put32(20, false),
                 std::string("\xE3\x80\x80"
                             "date\xC2\xA0",
                             9)),
       "date"},
      {"all white space", one_entry(2, 3, std::string("  \t\0", 4)), ""},
      {"type SHORT", one_entry(3, 1, std::string("ab\0\0", 4)), std::nullopt},
      {"count 0", one_entry(2, 0, std::string(4, '\0')), std::nullopt},
      {"count 65", one_entry(2, 65, put32(20, false), std::string(65, 'a')), std::nullopt},
      {"count 64", one_entry(2, 64, put32(20, false), std::string(64, 'a')), std::string(64, 'a')},
      {"value runs past the end", one_entry(2, 7, put32(20, false), "hello\0"), std::nullopt},
      {"offset past the end", one_entry(2, 5, put32(0xFFFFFFFF, false), "hello"), std::nullopt},
      {"inline value cut off", one_entry(2, 4, "ab"), std::nullopt},
      {"entry cut off before the count", one_entry(2, 4, "").substr(0, 14), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data(c.data.begin(), c.data.end());
    EXPECT_EQ(exif_ascii_tag(data, 0, 8, false), c.expected);
  }
}

TEST(ExifAsciiTag, ReadsBigEndianEntries) {
  const std::string data = "MM" + put16(42, true) + put32(8, true) + put16(0x0132, true) +
                           put16(2, true) + put32(6, true) + put32(20, true) + "hello" + '\0';
  EXPECT_EQ(exif_ascii_tag(as_bytes(data), 0, 8, true), "hello");
  // In the wrong byte order the type 2 reads as 0x0200, which is not ASCII.
  EXPECT_EQ(exif_ascii_tag(as_bytes(data), 0, 8, false), std::nullopt);
}

TEST(ExifAsciiTag, PositionsAtTheTopOfTheRangeDoNotWrap) {
  const std::string data = one_entry(2, 6, put32(20, false), std::string("hello\0", 6));
  constexpr std::size_t kTop = std::numeric_limits<std::size_t>::max();
  // A 12-byte entry here would wrap around to end at 11, and the next one, 4 lower, at 7, both
  // inside the 26 bytes of data.
  EXPECT_EQ(exif_ascii_tag(as_bytes(data), 0, kTop, false), std::nullopt);
  EXPECT_EQ(exif_ascii_tag(as_bytes(data), 0, kTop - 4, false), std::nullopt);
  // Now the TIFF start is the extreme one: adding the value offset 20 wraps to 9, where bytes of
  // the entry itself would be taken for the text.
  EXPECT_EQ(exif_ascii_tag(as_bytes(data), kTop - 10, 8, false), std::nullopt);
}

TEST(ParseExifDatetime, AcceptsOnlyPlausibleDates) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> expected;
  };
  // Only the first 19 characters count, so the fraction and the +02:00 after them change nothing.
  // The earliest moment accepted is 365 days after 1970 began, 31536000000 ms. Second 60 rolls
  // over into 2017-01-01 00:00:00, and 2021:02:31 becomes March 3. A plus sign may stand in a
  // field, but -1 is refused.
  const std::vector<Case> cases = {
      {"2021:07:04 12:30:45", kJuly4},
      {"2021:07:04 12:30:45.123+02:00", kJuly4},
      {"1971:01:01 00:00:00", 31536000000},
      {"2016:12:31 23:59:60", 1483228800000},
      {"2021:02:31 00:00:00", 1614729600000},  // the day is not checked against the month
      {"2021:+7:04 12:30:45", kJuly4},
      {"1970:12:31 23:59:59", std::nullopt},
      {"0000:00:00 00:00:00", std::nullopt},
      {"2021:13:04 12:30:45", std::nullopt},
      {"2021:00:04 12:30:45", std::nullopt},
      {"2021:07:00 12:30:45", std::nullopt},
      {"2021:07:32 12:30:45", std::nullopt},
      {"2021:07:04 24:30:45", std::nullopt},
      {"2021:07:04 12:60:45", std::nullopt},
      {"2021:07:04 12:30:61", std::nullopt},
      {"2021:07:04 -1:30:45", std::nullopt},
      {"2021:07:04 12:30:4", std::nullopt},
      {"2021-07-04 12:30:45", std::nullopt},
      {"2021:07:04T12:30:45", std::nullopt},
      {"2021:07:04 12:3a:45", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_exif_datetime(c.text), c.expected) << c.text;
  }
}

TEST(CaptureTimeExtension, MatchesPictureExtensionsInAnyAsciiCase) {
  for (std::string_view name :
       {"a.jpg", "a.JPG", "b.jpeg", "c.Png", "d.WebP", ".png", "archive.tar.jpeg", "dots...jpg"}) {
    EXPECT_TRUE(has_capture_time_extension(name)) << name;
  }
  // The text after the last dot decides: a.jpg.txt is judged by txt, and jpg without a dot has no
  // extension at all.
  for (std::string_view name : {"jpg", "a.gif", "a.jpg.txt", "a.", "a.jpgx", "a.jp", "", "png."}) {
    EXPECT_FALSE(has_capture_time_extension(name)) << name;
  }
}

}  // namespace
}  // namespace vandu
