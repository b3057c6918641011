#include "core/sync_engine/base_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <variant>

#include "core/json/record_slots.h"
#include "core/json/streamed_record.h"
#include "core/sync_engine/base_state_fast_reader.h"
#include "core/sync_engine/record_fields.h"
#include "core/sync_engine/record_file.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::array<std::string_view, 4> kStateFields = {"version", "account", "remote_epoch",
                                                          "entries"};
constexpr std::size_t kEntriesIndex = 3;

constexpr std::array<std::string_view, 6> kEntryFields = {
    "node_id", "is_dir", "remote_seq", "remote_sig", "local_mtime_ms", "local_size"};

enum EntryField : std::size_t {
  kNodeId,
  kIsDir,
  kRemoteSeq,
  kRemoteSig,
  kLocalMtimeMs,
  kLocalSize
};

// Reads the members of the state's entry map straight into entries, with the record reader's
// rules and texts (open_record's for a short array), and refuses a path given twice.
class EntryMapReader final : public RecordSlotReader {
 public:
  explicit EntryMapReader(BaseEntries& entries)
      : RecordSlotReader(kEntryFields), entries_(entries) {}

  std::expected<void, std::string> end_member(const std::string& path) override {
    VANDU_TRY(BaseEntry entry, read_entry());
    // Written files list their paths in order, so the hint makes each insertion constant time.
    const std::size_t before = entries_.size();
    auto it = entries_.emplace_hint(entries_.end(), path, std::move(entry));
    if (entries_.size() == before) {
      return std::unexpected(fmt::format("duplicate field `{}`", it->first));
    }
    return {};
  }

 private:
  std::expected<BaseEntry, std::string> read_entry() const {
    if (is_array_form() && array_length() < kEntryFields.size()) {
      return std::unexpected(
          fmt::format("invalid length {}, expected struct BaseEntry with {} elements",
                      array_length(), kEntryFields.size()));
    }
    VANDU_TRY_VOID(open("struct BaseEntry"));
    BaseEntry entry;
    VANDU_TRY(entry.node_id, string_field(kNodeId));
    VANDU_TRY(entry.is_dir, boolean_field(kIsDir));
    VANDU_TRY(entry.remote_seq, u64_field(kRemoteSeq));
    if (has_field(kRemoteSig)) {
      VANDU_TRY(entry.remote_sig, string_field(kRemoteSig));
    }
    VANDU_TRY(entry.local_mtime_ms, i64_field(kLocalMtimeMs));
    VANDU_TRY(entry.local_size, u64_field(kLocalSize));
    return entry;
  }

  BaseEntries& entries_;
};

// The state's record around its entries, once they are read.
[[nodiscard]] std::expected<BaseState, std::string> finish_state(BaseState state,
                                                                 const Json& value) {
  VANDU_TRY(const RecordReader r, open_record(value, "struct BaseState", kStateFields));
  VANDU_TRY(const std::uint64_t version,
            unsigned_or_zero(r, "version", std::numeric_limits<std::uint32_t>::max(), "u32"));
  state.version = static_cast<std::uint32_t>(version);
  VANDU_TRY(state.account, string_or_empty(r, "account"));
  VANDU_TRY(state.remote_epoch,
            unsigned_or_zero(r, "remote_epoch", std::numeric_limits<std::uint64_t>::max(), "u64"));
  VANDU_TRY(const Json* entries, r.required("entries"));
  if (!entries->is_object()) {
    return std::unexpected(invalid_type_text(*entries, "a map", "entries"));
  }
  return state;
}

template <typename Text>
[[nodiscard]] std::expected<BaseState, std::string> read_state(const Text& text) {
  BaseState state;
  EntryMapReader take_entries(state.entries);
  VANDU_TRY(const Json value,
            parse_record_with_streamed_map(text, "entries", kEntriesIndex, take_entries));
  return finish_state(std::move(state), value);
}

// Appends an integer in plain decimal.
template <typename Integer>
void append_number(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// Appends one entry as it stands inside the pretty-printed `entries` object.
[[nodiscard]] std::expected<void, std::string> append_entry(std::string& out,
                                                            const std::string& path,
                                                            const BaseEntry& entry) {
  out += "    ";
  VANDU_TRY_VOID(append_json_literal(out, path));
  out += ": {\n      \"node_id\": ";
  VANDU_TRY_VOID(append_json_literal(out, entry.node_id));
  out += entry.is_dir ? ",\n      \"is_dir\": true,\n      \"remote_seq\": "
                      : ",\n      \"is_dir\": false,\n      \"remote_seq\": ";
  append_number(out, entry.remote_seq);
  out += ",\n      \"remote_sig\": ";
  VANDU_TRY_VOID(append_json_literal(out, entry.remote_sig));
  out += ",\n      \"local_mtime_ms\": ";
  append_number(out, entry.local_mtime_ms);
  out += ",\n      \"local_size\": ";
  append_number(out, entry.local_size);
  out += "\n    }";
  return {};
}

// The state file's text, a part at a time.
[[nodiscard]] std::expected<void, std::string> make_state_text(const BaseState& state,
                                                               TextParts& parts) {
  std::string& out = parts.text();
  fmt::format_to(std::back_inserter(out), "{{\n  \"version\": {},\n  \"account\": ", state.version);
  VANDU_TRY_VOID(append_json_literal(out, state.account));
  fmt::format_to(std::back_inserter(out),
                 ",\n  \"remote_epoch\": {},\n  \"entries\": ", state.remote_epoch);
  if (state.entries.empty()) {
    out += "{}\n}";
    return {};
  }
  out += "{\n";
  bool first = true;
  for (const auto& [path, entry] : state.entries) {
    if (!first) {
      out += ",\n";
    }
    first = false;
    VANDU_TRY_VOID(append_entry(out, path, entry));
    parts.part_done();
  }
  out += "\n  }\n}";
  return {};
}

// Only a regular file of its own is ever a state file: a folder, a pipe, a device or a link
// (which this system never writes there) is moved aside like a damaged file, without being
// opened, so that it fails neither this pass nor every later one. When it cannot be moved, the
// pass fails before it does anything, since its state could not be saved either.
[[nodiscard]] std::expected<void, SyncError> move_aside_unless_file(
    const std::filesystem::path& state_path, platform::FileSystem& files) {
  auto kind = files.entry_kind(state_path);
  if (!kind) {
    return std::unexpected(SyncError::state(
        fmt::format("{} could not be read: {}", state_path.string(), kind.error().text())));
  }
  if (*kind == platform::EntryKind::Missing || *kind == platform::EntryKind::File) {
    return {};
  }
  if (auto moved = files.rename(state_path, bad_state_path(state_path)); !moved) {
    return std::unexpected(
        SyncError::state(fmt::format("{} is not a file and could not be moved aside: {}",
                                     state_path.string(), moved.error().text())));
  }
  return {};
}

// Reads the state file a part at a time, never whole: by the fast reader when the text is clean,
// else again from the start by the strict one. The outer error is a file that cannot be opened
// or read (ENOENT when it is missing); the inner one a text that does not parse.
[[nodiscard]] std::expected<std::expected<BaseState, std::string>, platform::OsError>
read_state_text_file(platform::FileSystem& files, const std::filesystem::path& path) {
  auto file = files.open_input(path);
  if (!file) {
    return std::unexpected(std::move(file.error()));
  }
  if (auto metadata = file->metadata(); !metadata) {
    return std::unexpected(std::move(metadata.error()));
  }
  std::uint64_t offset = 0;
  std::optional<platform::OsError> failed;
  const TextPartSource source =
      [&](std::span<char> part) -> std::expected<std::size_t, std::string> {
    auto got = file->read_at(
        offset, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(part.data()), part.size()));
    if (!got) {
      failed = got.error();
      return std::unexpected(got.error().text());
    }
    offset += *got;
    return *got;
  };
  if (std::optional<BaseState> quick = read_base_state_quickly(source)) {
    return std::move(*quick);
  }
  if (failed) {
    return std::unexpected(std::move(*failed));
  }
  offset = 0;
  auto state = read_state(source);
  if (failed) {
    return std::unexpected(std::move(*failed));
  }
  return state;
}

}  // namespace

[[nodiscard]] std::expected<BaseState, std::string> read_base_state(std::string_view text) {
  std::size_t offset = 0;
  const TextPartSource source =
      [text, &offset](std::span<char> part) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min(part.size(), text.size() - offset);
    std::copy_n(text.data() + offset, n, part.data());
    offset += n;
    return n;
  };
  if (std::optional<BaseState> quick = read_base_state_quickly(source)) {
    return std::move(*quick);
  }
  return read_state(text);
}

[[nodiscard]] std::expected<std::string, std::string> base_state_text(const BaseState& state) {
  return whole_text([&state](TextParts& parts) { return make_state_text(state, parts); });
}

[[nodiscard]] std::expected<void, SyncError> save_base_state(
    const std::filesystem::path& state_path, const BaseState& state, platform::FileSystem& files) {
  const std::filesystem::path folder = state_path.parent_path();
  if (!folder.empty()) {
    if (auto made = files.create_folders(folder); !made) {
      return std::unexpected(SyncError::from_io(made.error().with_context(
          fmt::format("could not make the folder {} for the state file", folder.string()))));
    }
  }
  std::filesystem::path tmp = state_path;
  tmp += ".tmp";
  // A state that is already saved as it is (an idle pass) is neither written nor synced again.
  auto saved = save_record_file(
      files, state_path, tmp, [&state](TextParts& parts) { return make_state_text(state, parts); },
      true);
  if (!saved) {
    if (auto* text = std::get_if<std::string>(&saved.error())) {
      return std::unexpected(SyncError::state(std::move(*text)));
    }
    return std::unexpected(SyncError::from_io(
        std::get<platform::OsError>(saved.error())
            .with_context(fmt::format("could not save the state file {}", state_path.string()))));
  }
  return {};
}

std::filesystem::path bad_state_path(const std::filesystem::path& state_path) {
  std::filesystem::path bad = state_path;
  bad += ".bad";
  return bad;
}

[[nodiscard]] std::expected<BaseState, SyncError> load_base_state(
    const std::filesystem::path& state_path, std::string_view account,
    platform::FileSystem& files) {
  BaseState state;
  VANDU_TRY_VOID(move_aside_unless_file(state_path, files));
  auto read = read_state_text_file(files, state_path);
  if (read) {
    if (*read) {
      state = std::move(**read);
    } else {
      // Moved aside once so that it is never read again; the pass goes on either way.
      (void)files.rename(state_path, bad_state_path(state_path));
    }
  } else if (read.error().code != ENOENT) {
    return std::unexpected(SyncError::state(
        fmt::format("{} could not be read: {}", state_path.string(), read.error().text())));
  }
  if (!state.account.empty() && state.account != account) {
    state = BaseState();
  }
  state.account = std::string(account);
  return state;
}

[[nodiscard]] std::expected<std::optional<BaseState>, SyncError> read_state_file(
    const std::filesystem::path& state_path, platform::FileSystem& files) {
  auto unreadable = [&state_path](std::string_view why) {
    return std::unexpected(
        SyncError::state(fmt::format("{} could not be read: {}", state_path.string(), why)));
  };
  // Anything but a regular file is left unopened: a pipe would wait for a writer.
  auto kind = files.entry_kind(state_path);
  if (!kind) {
    return unreadable(kind.error().text());
  }
  if (*kind == platform::EntryKind::Missing) {
    return std::nullopt;
  }
  if (*kind != platform::EntryKind::File) {
    return unreadable("not a regular file");
  }
  auto read = read_state_text_file(files, state_path);
  if (!read) {
    if (read.error().code == ENOENT) {
      return std::nullopt;
    }
    return unreadable(read.error().text());
  }
  auto& state = *read;
  if (!state) {
    return unreadable(state.error());
  }
  return std::move(*state);
}

}  // namespace vandu
