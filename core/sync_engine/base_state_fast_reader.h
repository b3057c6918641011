// The state file read quickly, a part at a time and straight into its entries, for the pass
// that reads a state of a million entries every time. It reads only the form this system
// writes: two-space indentation, one member per line, the keys in their order (an entry's
// `remote_sig` may be missing, as in older files), each path once. For anything else it gives
// none, and the strict reader, whose results and texts are the authority, reads the text
// instead; so a state file reads the same either way.
#pragma once

#include <optional>

#include "core/json/streamed_record.h"
#include "core/sync_engine/base_state.h"

namespace vandu {

// The state of a clean text pulled from `source`; none for every other text, and when the
// source fails.
std::optional<BaseState> read_base_state_quickly(const TextPartSource& source);

}  // namespace vandu
