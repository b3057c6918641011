// The remote cache read quickly (simdjson's on-demand parser, no value tree, no parser events),
// for the pass that reads a cache of a hundred thousand nodes every time. It reads only caches in
// the clean form this system writes: an object with each known key at most once and no other,
// nodes as objects of their known keys, each at most once, of the right types, ids given once.
// For anything else it gives none, and the strict reader, whose results and texts are the
// authority, reads the text instead; so a cache reads the same either way.
#pragma once

#include <optional>
#include <string_view>

#include "core/sync_engine/remote_cache.h"

namespace vandu {

// The extra bytes after the text that the fast reader needs to be able to read past its end.
std::size_t fast_reader_padding();

// The cache of a clean text; none for every other text. `text` must be followed by
// fast_reader_padding() readable bytes.
std::optional<RemoteCache> read_remote_cache_quickly(std::string_view text);

}  // namespace vandu
