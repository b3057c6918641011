/*
 * Matches the state text against the byte layout that make_state_text writes, in one forward walk:
 * the head of the record, the entry map, then the closing brace and the end of the text. The steps
 * share one CleanJsonReader and its position, so a false from a step is final here, and a caller
 * that wants to read the text another way must start the source over.
 */
#include "core/sync_engine/base_state_fast_reader.h"

#include <limits>
#include <new>
#include <string>

#include "core/sync_engine/clean_json_reader.h"

namespace vandu {
namespace {

bool read_entry(CleanJsonReader& in, std::string& text, BaseEntry& entry) {
  if (!(in.literal("{\n      \"node_id\": ") && in.string(text))) {
    return false;
  }
  entry.node_id = text;
  if (!(in.literal(",\n      \"is_dir\": ") && in.boolean(entry.is_dir) &&
        in.literal(",\n      \"remote_seq\": ") && in.u64(entry.remote_seq))) {
    return false;
  }
  // A mismatch takes nothing, so when the signature is absent the same comma is still there for
  // the `local_mtime_ms` literal below.
  if (in.literal(",\n      \"remote_sig\": ")) {
    if (!in.string(text)) {
      return false;
    }
    entry.remote_sig = text;
  } else {
    entry.remote_sig.clear();
  }
  return in.literal(",\n      \"local_mtime_ms\": ") && in.i64(entry.local_mtime_ms) &&
         in.literal(",\n      \"local_size\": ") && in.u64(entry.local_size) &&
         in.literal("\n    }");
}

bool read_entries(CleanJsonReader& in, BaseEntries& entries) {
  if (in.literal("{}")) {
    return true;
  }
  if (!in.literal("{\n")) {
    return false;
  }
  std::string path;
  std::string text;
  do {
    BaseEntry entry;
    if (!in.literal("    ") || !in.string(path) || !in.literal(": ") ||
        !read_entry(in, text, entry)) {
      return false;
    }
    // Written files list their paths in order, so the hint makes each insertion constant time.
    const std::size_t before = entries.size();
    entries.emplace_hint(entries.end(), path, std::move(entry));
    // An unchanged size means the path was already present; giving up leaves it to the strict
    // reader to name the duplicate.
    if (entries.size() == before) {
      return false;
    }
  } while (in.literal(",\n"));
  return in.literal("\n  }");
}

std::optional<BaseState> read_state(CleanJsonReader& in) {
  BaseState state;
  std::uint64_t version = 0;
  // The version is checked while still 64 bits wide: 4294967296 would otherwise narrow to 0.
  if (!(in.skip_white_space() && in.literal("{\n  \"version\": ") && in.u64(version) &&
        version <= std::numeric_limits<std::uint32_t>::max() && in.literal(",\n  \"account\": ") &&
        in.string(state.account) && in.literal(",\n  \"remote_epoch\": ") &&
        in.u64(state.remote_epoch) && in.literal(",\n  \"entries\": ") &&
        read_entries(in, state.entries) && in.literal("\n}") && in.at_end())) {
    return std::nullopt;
  }
  state.version = static_cast<std::uint32_t>(version);
  return state;
}

}  // namespace

std::optional<BaseState> read_base_state_quickly(const TextPartSource& source) {
  // Running out of memory counts as giving up; unwinding has freed the partial state by then.
  try {
    CleanJsonReader in(source);
    return read_state(in);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace vandu
