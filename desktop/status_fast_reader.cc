/*
 * Fills a `DaemonStatus` straight from a simdjson tree and gives up with none as soon as something
 * is not as expected, leaving the verdict and the error text to the caller's slower route. The
 * status, event and progress objects are each walked once. A key's position in a fixed table picks
 * both the switch case that reads it and its bit in `seen`, which reveals a known key given twice
 * and a required one left out. Values under unknown keys are skipped after a search for repeated
 * keys inside them. Texts are copied out, because the tree lives in a parser that the next call on
 * the thread reuses.
 */
#include "desktop/status_fast_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace vandu {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// Whether any object within `value` gives a key twice (which the strict reader refuses).
bool has_duplicate_keys(element value) {
  // An array has no keys of its own, but its items may be objects, so the search goes through
  // them. Numbers, texts, booleans and null end the recursion.
  if (value.is_array()) {
    for (element item : array(value)) {
      if (has_duplicate_keys(item)) {
        return true;
      }
    }
    return false;
  }
  if (!value.is_object()) {
    return false;
  }
  // Holds the keys of this one object; a nested object gets its own list. So {"a":{"a":1}} passes,
  // while {"a":1,"a":2} is caught. Each key is compared with all earlier ones, which suits small
  // objects.
  std::vector<std::string_view> keys;
  for (auto field : object(value)) {
    if (std::find(keys.begin(), keys.end(), field.key) != keys.end() ||
        has_duplicate_keys(field.value)) {
      return true;
    }
    keys.push_back(field.key);
  }
  return false;
}

// Each reader gives false when the value is not what the strict reader would accept.
bool read(element value, std::string& out) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return false;
  }
  // Copies the text, since the view points into the parser's buffer and would dangle after the
  // next parse.
  out.assign(text);
  return true;
}

bool read(element value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  // Creates an empty string in place and fills it. After a failure `out` still holds that string,
  // so callers must drop the whole result on false, as they do here.
  return read(value, out.emplace());
}

bool read(element value, bool& out) {
  return value.get_bool().get(out) == simdjson::SUCCESS;
}

// Takes whole numbers from 0 up to the 64-bit limit. A negative number or one written with a
// fraction, such as 1.0, gives false.
bool read(element value, std::uint64_t& out) {
  return value.get_uint64().get(out) == simdjson::SUCCESS;
}

bool read(element value, std::uint32_t& out) {
  // Read at full width first so that too large a value is refused and not cut off: 4294967296
  // would otherwise become 0.
  std::uint64_t wide = 0;
  if (!read(value, wide) || wide > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool read(element value, std::optional<std::uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  return read(value, out.emplace());
}

// Null and an unknown name both leave `out` empty, and the return value tells them apart: null is
// accepted, an unknown name is not.
template <typename Enum, typename FromName>
bool read_enum(element value, std::optional<Enum>& out, FromName from_name) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return false;
  }
  out = from_name(text);
  return out.has_value();
}

bool read(element value, std::vector<std::string>& out) {
  array items;
  if (value.get_array().get(items) != simdjson::SUCCESS) {
    return false;
  }
  // An empty array is accepted and gives an empty list, but null is no array and is refused above.
  out.clear();
  out.reserve(items.size());
  for (element item : items) {
    if (!read(item, out.emplace_back())) {
      return false;
    }
  }
  return true;
}

// The position is the case number and the bit number in the reader below. The three required keys
// must stay in front, because the final mask tests bits 0 to 2.
constexpr std::array<std::string_view, 4> kEventKeys = {"at", "kind", "path", "detail"};

bool read(element value, ActivityEvent& out) {
  object fields;
  if (value.get_object().get(fields) != simdjson::SUCCESS) {
    return false;
  }
  // One bit for each known key. With `at`, `kind` and `path` read it is 1 + 2 + 4 = 7, and
  // `detail` adds 8, which the final mask ignores.
  unsigned seen = 0;
  for (auto field : fields) {
    const auto at = std::find(kEventKeys.begin(), kEventKeys.end(), field.key);
    if (at == kEventKeys.end()) {
      // Unknown keys are allowed, but a repeated key deeper in their value still has to send the
      // line to the strict reader.
      if (has_duplicate_keys(field.value)) {
        return false;
      }
      continue;
    }
    const auto index = static_cast<unsigned>(at - kEventKeys.begin());
    if ((seen & (1u << index)) != 0) {
      return false;
    }
    seen |= 1u << index;
    bool ok = false;
    switch (index) {
      case 0:
        ok = read(field.value, out.at);
        break;
      case 1: {
        std::string_view kind;
        // Only a value that is no string fails here. An unknown name is kept as
        // `ActivityKind::Other`, unlike the mode and status names, which refuse the reply.
        ok = field.value.get_string().get(kind) == simdjson::SUCCESS;
        out.kind = activity_kind_from_name(kind).value_or(ActivityKind::Other);
        break;
      }
      case 2:
        ok = read(field.value, out.path);
        break;
      default:
        ok = read(field.value, out.detail);
    }
    if (!ok) {
      return false;
    }
  }
  return (seen & 0b0111) == 0b0111;  // at, kind and path are required
}

bool read(element value, std::vector<ActivityEvent>& out) {
  array items;
  if (value.get_array().get(items) != simdjson::SUCCESS) {
    return false;
  }
  out.clear();
  out.reserve(items.size());
  for (element item : items) {
    // Each event is built in place at the end of the list; one bad event refuses the whole list.
    if (!read(item, out.emplace_back())) {
      return false;
    }
  }
  return true;
}

// Same scheme as `kEventKeys`: position, case and bit agree, and `verb`, `done` and `total` come
// first for the mask at the end.
constexpr std::array<std::string_view, 9> kProgressKeys = {"verb",
                                                           "done",
                                                           "total",
                                                           "current",
                                                           "current_bytes_done",
                                                           "current_bytes_total",
                                                           "active",
                                                           "partial_permille",
                                                           "since"};

bool read(element value, std::optional<ProgressInfo>& out) {
  if (value.is_null()) {
    out.reset();
    return true;
  }
  object fields;
  if (value.get_object().get(fields) != simdjson::SUCCESS) {
    return false;
  }
  // Starts from a fresh value, so keys that are absent keep the defaults of `ProgressInfo`. The
  // reference stays valid because `out` is not set again in the loop.
  ProgressInfo& progress = out.emplace();
  unsigned seen = 0;
  for (auto field : fields) {
    const auto at = std::find(kProgressKeys.begin(), kProgressKeys.end(), field.key);
    if (at == kProgressKeys.end()) {
      if (has_duplicate_keys(field.value)) {
        return false;
      }
      continue;
    }
    const auto index = static_cast<unsigned>(at - kProgressKeys.begin());
    // Tested before the value is read, so a second `done` gives up and does not overwrite the
    // first.
    if ((seen & (1u << index)) != 0) {
      return false;
    }
    seen |= 1u << index;
    bool ok = false;
    switch (index) {
      case 0:
        ok = read(field.value, progress.verb);
        break;
      case 1:
        ok = read(field.value, progress.done);
        break;
      case 2:
        ok = read(field.value, progress.total);
        break;
      case 3:
        ok = read(field.value, progress.current);
        break;
      case 4:
        ok = read(field.value, progress.current_bytes_done);
        break;
      case 5:
        ok = read(field.value, progress.current_bytes_total);
        break;
      case 6:
        ok = read(field.value, progress.active);
        break;
      case 7:
        ok = read(field.value, progress.partial_permille);
        break;
      default:
        ok = read(field.value, progress.since);
    }
    if (!ok) {
      return false;
    }
  }
  return (seen & 0b0111) == 0b0111;  // verb, done and total are required
}

// The position is the case in `read_field` and the bit in `seen`. `result` at 0 and `remembered`
// at 2 make up the mask 0b101 tested at the end, so moving either means changing the mask. The 26
// keys fit the 32 bits of `seen`; more than 32 would not.
constexpr std::array<std::string_view, 26> kStatusKeys = {"result",
                                                          "logged_in_as",
                                                          "remembered",
                                                          "syncing_path",
                                                          "mode",
                                                          "note",
                                                          "sync_status",
                                                          "plan_name",
                                                          "quota_bytes",
                                                          "used_bytes",
                                                          "excluded",
                                                          "paused",
                                                          "autostart",
                                                          "last_check",
                                                          "saved_path",
                                                          "saved_mode",
                                                          "saved_excluded",
                                                          "recent",
                                                          "progress",
                                                          "upload_new_only",
                                                          "saved_upload_new_only",
                                                          "daemon_version",
                                                          "problems",
                                                          "signed_out_reason",
                                                          "restoring_as",
                                                          "restore_retrying"};

// `index` must be a position in `kStatusKeys`; 25 falls to the default, so a key added to the
// table needs a case here. Which `read` runs follows from the type of the field in `DaemonStatus`,
// so changing that type changes which JSON is accepted.
bool read_field(std::size_t index, element value, DaemonStatus& status) {
  switch (index) {
    case 0: {
      std::string_view result;
      // The tag is checked and not stored. A reply such as {"result":"ok"} gives false here, which
      // ends the quick reading.
      return value.get_string().get(result) == simdjson::SUCCESS && result == "status";
    }
    case 1:
      return read(value, status.logged_in_as);
    case 2:
      return read(value, status.remembered);
    case 3:
      return read(value, status.syncing_path);
    case 4:
      // The conversion function is passed in, so one template serves both the modes and the sync
      // status.
      return read_enum(value, status.mode, sync_mode_from_name);
    case 5:
      return read(value, status.note);
    case 6:
      return read_enum(value, status.sync_status, sync_status_from_name);
    case 7:
      return read(value, status.plan_name);
    case 8:
      return read(value, status.quota_bytes);
    case 9:
      return read(value, status.used_bytes);
    case 10:
      return read(value, status.excluded);
    case 11:
      return read(value, status.paused);
    case 12:
      return read(value, status.autostart);
    case 13:
      return read(value, status.last_check);
    case 14:
      return read(value, status.saved_path);
    case 15:
      return read_enum(value, status.saved_mode, sync_mode_from_name);
    case 16:
      return read(value, status.saved_excluded);
    case 17:
      return read(value, status.recent);
    case 18:
      return read(value, status.progress);
    case 19:
      return read(value, status.upload_new_only);
    case 20:
      return read(value, status.saved_upload_new_only);
    case 21:
      return read(value, status.daemon_version);
    case 22:
      return read(value, status.problems);
    case 23:
      return read(value, status.signed_out_reason);
    case 24:
      return read(value, status.restoring_as);
    default:
      return read(value, status.restore_retrying);
  }
}

}  // namespace

// Gives a status or nothing, with no reason. `root` and `fields` refer to memory inside `parser`,
// so they are good only until this thread parses again; the returned status owns its data.
std::optional<DaemonStatus> read_status_quickly(std::string_view text) {
  // One parser per thread keeps its buffers from one reply to the next.
  thread_local simdjson::dom::parser parser;
  element root;
  object fields;
  // The parser copies the input when it needs padding after it, so `text` may be any view. The
  // second test runs only once the parse has filled `root`.
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS ||
      root.get_object().get(fields) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  // Optional keys that do not occur leave their defaults here. A status half filled at a failure
  // is dropped, not returned.
  DaemonStatus status;
  std::uint32_t seen = 0;
  for (auto field : fields) {
    const auto at = std::find(kStatusKeys.begin(), kStatusKeys.end(), field.key);
    if (at == kStatusKeys.end()) {
      if (has_duplicate_keys(field.value)) {
        return std::nullopt;
      }
      continue;
    }
    const auto index = static_cast<std::size_t>(at - kStatusKeys.begin());
    // The bit is tested first, so a repeated key is turned down before its value can replace the
    // earlier one.
    if ((seen & (1u << index)) != 0 || !read_field(index, field.value, status)) {
      return std::nullopt;
    }
    // Set only after a good read. With `result` and `remembered` alone, `seen` ends as 1 + 4 = 5,
    // which is just enough for the test below.
    seen |= 1u << index;
  }
  // `result` and `remembered` are required.
  if ((seen & 0b101) != 0b101) {
    return std::nullopt;
  }
  return status;
}

}  // namespace vandu
