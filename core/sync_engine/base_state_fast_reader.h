// The state file read quickly (simdjson's on-demand parser, no value tree, no parser events),
// for the pass that reads a state of a hundred thousand entries every time. It reads only state
// files in the clean form this system writes: an object with each known key at most once and no
// other, entries as objects of their known keys, each at most once, of the right types, paths
// given once. For anything else it gives none, and the strict reader, whose results and texts
// are the authority, reads the text instead; so a state file reads the same either way.
#pragma once

#include <optional>
#include <string_view>

#include "core/sync_engine/base_state.h"

namespace vandu {

// The state of a clean text; none for every other text. `text` must be followed by
// fast_reader_padding() readable bytes (remote_cache_fast_reader.h).
std::optional<BaseState> read_base_state_quickly(std::string_view text);

}  // namespace vandu
