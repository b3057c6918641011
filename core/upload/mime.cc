/*
 * Picks a MIME type for a file name from its extension alone; the file's contents are never read.
 * mime_type_for_name takes the extension from name_extension, lower-cases it and walks a constant
 * table until an entry is equal. A name without an extension, with an empty one or with one not in
 * the table gets the default type. There is no mutable state here, so calls need no order.
 */
#include "core/upload/mime.h"

#include <utility>

#include "core/crypto/unicode.h"

namespace vandu {
namespace {

// Shared by both ways a lookup can fail: no usable extension, and an extension the table lacks.
constexpr std::string_view kDefaultMime = "application/octet-stream";

// Extensions are written in lower case and without the dot, because the lookup compares them with
// a lowered extension; an entry such as "JPG" would never match. The first equal entry wins. The
// views point at string literals, so a returned type stays valid after the call.
constexpr std::pair<std::string_view, std::string_view> kMimeByExtension[] = {
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"ini", "text/plain"},
    {"cfg", "text/plain"},
    {"conf", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"xml", "application/xml"},
    {"yml", "application/yaml"},
    {"yaml", "application/yaml"},
    {"json", "application/json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"pdf", "application/pdf"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"flac", "audio/flac"},
    {"opus", "audio/opus"},
    {"zip", "application/zip"},
    {"rar", "application/vnd.rar"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"7z", "application/x-7z-compressed"},
    {"doc", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"rtf", "application/rtf"},
};

}  // namespace

// The result is a view into `name`, so it must not outlive that text. "a.tar.gz" gives "gz",
// ".profile" gives none, and "notes." gives an empty extension rather than none.
std::optional<std::string_view> name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  return name.substr(dot + 1);
}

std::string_view mime_type_for_name(std::string_view name) {
  const auto extension = name_extension(name);
  // Both "README" (none) and "notes." (empty) end here.
  if (!extension || extension->empty()) {
    return kDefaultMime;
  }
  const std::string lowered = lower_case(*extension);
  for (const auto& [ext, mime] : kMimeByExtension) {
    if (ext == lowered) {
      return mime;
    }
  }
  return kDefaultMime;
}

}  // namespace vandu
