/*
 * Walks the JSON once, front to back, and fills a BaseState as the values pass: the document's
 * members, then the paths under `entries`, then the fields of each entry. Every level reports
 * failure to its caller at the first surprise, so a partly filled state is dropped and never
 * handed out. The parser and document live only for one call, and what is kept goes into the
 * state's own strings and numbers.
 */
#include "core/sync_engine/base_state_fast_reader.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

#include "core/sync_engine/fast_json_text.h"

namespace vandu {
namespace {

namespace od = simdjson::ondemand;

// The order matters: a key's index here is its bit in `seen` and its case in read_entry's switch,
// so all of these and kRequiredEntryKeys change together.
constexpr std::array<std::string_view, 6> kEntryKeys = {
    "node_id", "is_dir", "remote_seq", "remote_sig", "local_mtime_ms", "local_size"};
// Every key but remote_sig.
constexpr std::uint32_t kRequiredEntryKeys = 0b110111;

bool read_entry(od::value value, BaseEntry& entry) {
  od::object fields;
  if (value.get_object().get(fields) != simdjson::SUCCESS) {
    return false;
  }
  std::uint32_t seen = 0;
  for (auto result : fields) {
    od::field field;
    if (std::move(result).get(field) != simdjson::SUCCESS) {
      return false;
    }
    const std::optional<std::string_view> key = fast_json::plain_key(field);
    if (!key) {
      return false;
    }
    std::size_t index = 0;
    while (index < kEntryKeys.size() && kEntryKeys[index] != *key) {
      ++index;
    }
    // An unknown key leaves `index` at 6; a known key whose bit is already set is a repeat.
    if (index == kEntryKeys.size() || (seen & (1u << index)) != 0) {
      return false;
    }
    seen |= 1u << index;
    od::value v = field.value();
    bool ok = false;
    switch (index) {
      case 0:
        ok = fast_json::take_string(v, entry.node_id);
        break;
      case 1:
        ok = v.get_bool().get(entry.is_dir) == simdjson::SUCCESS;
        break;
      case 2:
        ok = v.get_uint64().get(entry.remote_seq) == simdjson::SUCCESS;
        break;
      case 3:
        ok = fast_json::take_string(v, entry.remote_sig);
        break;
      case 4:
        ok = v.get_int64().get(entry.local_mtime_ms) == simdjson::SUCCESS;
        break;
      default:
        ok = v.get_uint64().get(entry.local_size) == simdjson::SUCCESS;
        break;
    }
    if (!ok) {
      return false;
    }
  }
  // Bit 3, remote_sig, is left out of the mask: 0b111111 and 0b110111 both pass, while an entry
  // without local_size has at most 0b011111 and fails.
  return (seen & kRequiredEntryKeys) == kRequiredEntryKeys;
}

bool read_entries(od::value value, std::map<std::string, BaseEntry>& entries) {
  od::object members;
  if (value.get_object().get(members) != simdjson::SUCCESS) {
    return false;
  }
  for (auto result : members) {
    od::field member;
    if (std::move(result).get(member) != simdjson::SUCCESS) {
      return false;
    }
    const std::optional<std::string_view> path = fast_json::plain_key(member);
    if (!path) {
      return false;
    }
    BaseEntry entry;
    if (!read_entry(member.value(), entry)) {
      return false;
    }
    const std::size_t before = entries.size();
    // The hint makes insertion cheap when paths arrive in ascending order; any other order still
    // ends up sorted. emplace_hint does not tell whether it inserted, so an unchanged size is what
    // reveals a repeated path.
    entries.emplace_hint(entries.end(), std::string(*path), std::move(entry));
    if (entries.size() == before) {
      return false;
    }
  }
  return true;
}

std::optional<BaseState> read_document(od::document& doc) {
  od::object fields;
  if (doc.get_object().get(fields) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  BaseState state;
  // version, account, remote_epoch, entries
  std::uint32_t seen = 0;
  for (auto result : fields) {
    od::field field;
    if (std::move(result).get(field) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    const std::optional<std::string_view> key = fast_json::plain_key(field);
    if (!key) {
      return std::nullopt;
    }
    std::uint32_t bit = 0;
    bool ok = false;
    if (*key == "version") {
      bit = 1;
      std::uint64_t version = 0;
      // Read as 64 bits and bounded first, so that 4294967296 is refused instead of being cut to 0
      // by the cast.
      ok = field.value().get_uint64().get(version) == simdjson::SUCCESS &&
           version <= std::numeric_limits<std::uint32_t>::max();
      state.version = static_cast<std::uint32_t>(version);
    } else if (*key == "account") {
      bit = 2;
      ok = fast_json::take_string(field.value(), state.account);
    } else if (*key == "remote_epoch") {
      bit = 4;
      ok = field.value().get_uint64().get(state.remote_epoch) == simdjson::SUCCESS;
    } else if (*key == "entries") {
      bit = 8;
      ok = read_entries(field.value(), state.entries);
    }
    // An unknown key matches no branch and leaves `ok` false, so it is refused here too.
    if (!ok || (seen & bit) != 0) {
      return std::nullopt;
    }
    seen |= bit;
  }
  // Only `entries` is required; the other members keep their defaults when absent.
  if ((seen & 8) == 0 || !fast_json::at_end(doc)) {
    return std::nullopt;
  }
  return state;
}

}  // namespace

std::optional<BaseState> read_base_state_quickly(std::string_view text) {
  try {
    od::parser parser;
    od::document doc;
    // simdjson reads in blocks that may run past the text, so the capacity given here counts the
    // padding the caller has to provide.
    if (parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING)
            .get(doc) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return read_document(doc);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace vandu
