/*
 * Saves a record's text through a temporary file, and can first compare it with what the target
 * holds so that an unchanged file is not rewritten. The text is never needed whole for this: a
 * maker writes into TextParts, which hands parts to a sink that either compares or appends them.
 * With skip_same and a differing file the maker runs twice, so it must give the same text each
 * time. finish() has to follow a successful make before the outcome is read, since the last part
 * may still be held back.
 */
#include "core/sync_engine/record_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vandu {
namespace {

// Whether the regular file at `path` holds exactly the text `make` gives, read a part at a time
// beside the making. Anything unreadable counts as different. A maker's error is the result.
[[nodiscard]] std::expected<bool, std::string> file_holds(platform::FileSystem& files,
                                                          const std::filesystem::path& path,
                                                          const RecordTextMaker& make) {
  std::optional<platform::InputFile> file;
  // Only a regular file is opened: a pipe at the name would wait for a writer.
  if (auto kind = files.entry_kind(path); kind && *kind == platform::EntryKind::File) {
    if (auto opened = files.open_input(path); opened) {
      file.emplace(std::move(*opened));
    }
  }
  // Without an open file the answer is already false, but the maker still runs below, so its error
  // is reported either way.
  bool same = file.has_value();
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> held;
  TextParts parts([&](std::string_view part) {
    if (!same) {
      return;
    }
    held.resize(part.size());
    auto got = file->read_at(offset, held);
    // A short read means the file ends inside this part, and counts as different like a failed
    // read.
    same = got && *got == part.size() &&
           std::equal(part.begin(), part.end(), held.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    offset += part.size();
  });
  if (auto made = make(parts); !made) {
    return std::unexpected(std::move(made.error()));
  }
  parts.finish();
  if (!same) {
    return false;
  }
  // Nothing may follow the text.
  std::uint8_t more = 0;
  // `offset` is now the length of the text. With a text of 10 bytes and a file of 12 that starts
  // with it, the read at 10 gets one byte, so the file differs; only a read of 0 bytes proves the
  // end.
  auto got = file->read_at(offset, std::span<std::uint8_t>(&more, 1));
  return got && *got == 0;
}

}  // namespace

TextParts::TextParts(Sink sink) : sink_(std::move(sink)) {
  part_.reserve(kPartBytes + kPartBytes / 8);
}

void TextParts::hand_on() {
  if (!part_.empty()) {
    // The sink's view is valid only during the call, because the buffer is cleared and reused
    // right after it.
    sink_(part_);
    part_.clear();
  }
}

[[nodiscard]] std::expected<std::string, std::string> whole_text(const RecordTextMaker& make) {
  std::string whole;
  TextParts parts([&whole](std::string_view part) { whole += part; });
  if (auto made = make(parts); !made) {
    return std::unexpected(std::move(made.error()));
  }
  parts.finish();
  return whole;
}

[[nodiscard]] std::expected<RecordFileSave, RecordFileFault> save_record_file(
    platform::FileSystem& files, const std::filesystem::path& target,
    const std::filesystem::path& tmp, const RecordTextMaker& make, bool skip_same) {
  if (skip_same) {
    auto same = file_holds(files, target, make);
    if (!same) {
      return std::unexpected(RecordFileFault(std::move(same.error())));
    }
    if (*same) {
      return RecordFileSave::AlreadyThere;
    }
  }
  // Holds the maker's own message, which the OsError returned by the writing callback cannot
  // carry.
  std::optional<std::string> refused;
  auto written = platform::write_private_file_atomically(
      files, target, tmp,
      [&](platform::WritableFile& file) -> std::expected<void, platform::OsError> {
        // The sink has no result to return, so the first append error is kept here and later parts
        // are dropped.
        std::optional<platform::OsError> failed;
        TextParts parts([&](std::string_view part) {
          if (!failed) {
            if (auto appended = file.append(part); !appended) {
              failed = std::move(appended.error());
            }
          }
        });
        if (auto made = make(parts); !made) {
          refused = std::move(made.error());
          // EINVAL only tells the writer that the callback failed; `refused` is tested before
          // `written`, so the caller gets the maker's message instead.
          return std::unexpected(platform::OsError::from_errno(EINVAL));
        }
        parts.finish();
        if (failed) {
          return std::unexpected(std::move(*failed));
        }
        return {};
      });
  if (refused) {
    return std::unexpected(RecordFileFault(std::move(*refused)));
  }
  if (!written) {
    return std::unexpected(RecordFileFault(std::move(written.error())));
  }
  return RecordFileSave::Written;
}

}  // namespace vandu
