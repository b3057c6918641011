// Saving the data folder's large record files (the state file, the remote cache) without ever
// holding their whole text: the text is made a part at a time and each part goes straight to the
// file. A file that already holds exactly the text is left alone, so that a pass that changed
// nothing writes and syncs nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/file_system.h"

namespace vandu {

// The text of a record file as it is being made: the maker appends to text() and calls
// part_done() after each piece, which hands the part on once it is full.
class TextParts {
 public:
  using Sink = std::function<void(std::string_view)>;

  explicit TextParts(Sink sink);

  std::string& text() { return part_; }
  void part_done() {
    if (part_.size() >= kPartBytes) {
      hand_on();
    }
  }
  // Hands on what is left.
  void finish() { hand_on(); }

 private:
  static constexpr std::size_t kPartBytes = 1 << 20;

  void hand_on();

  Sink sink_;
  std::string part_;
};

// Makes the whole text into `parts`; an error (a text that cannot be written as JSON) stops it.
using RecordTextMaker = std::function<std::expected<void, std::string>(TextParts&)>;

// The whole text at once, for readers of small records and for tests.
[[nodiscard]] std::expected<std::string, std::string> whole_text(const RecordTextMaker& make);

// Why a save failed: the maker's text, or the file system's error.
using RecordFileFault = std::variant<std::string, platform::OsError>;

enum class RecordFileSave { Written, AlreadyThere };

// Replaces `target` crash-safely through `tmp` with the text `make` gives. With `skip_same`, a
// regular file at `target` whose bytes are exactly that text is left as it is (the text is then
// made twice when it differs: once to compare, once to write).
[[nodiscard]] std::expected<RecordFileSave, RecordFileFault> save_record_file(
    platform::FileSystem& files, const std::filesystem::path& target,
    const std::filesystem::path& tmp, const RecordTextMaker& make, bool skip_same);

}  // namespace vandu
