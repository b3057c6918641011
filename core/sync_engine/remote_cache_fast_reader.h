// The remote cache read quickly, a part at a time and straight into stored nodes, for the pass
// that reads a cache of a million nodes every time. It reads only the form this system writes:
// the four keys in their order, each node's eleven keys in theirs, each member under its node's
// own id, no white space but around the whole. For anything else it gives none, and the strict
// reader, whose results and texts are the authority, reads the text instead; so a cache reads
// the same either way.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/streamed_record.h"
#include "core/sync_engine/remote_cache.h"

namespace vandu {

// The cache of a clean text pulled from `source`; none for every other text, and when the
// source fails.
std::optional<RemoteCache> read_remote_cache_quickly(const TextPartSource& source);

}  // namespace vandu
