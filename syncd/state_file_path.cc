/*
 * Hashes the folder's path, without its trailing slashes, into a file name.
 */
#include "syncd/state_file_path.h"

#include <fmt/format.h>

#include "core/crypto/hash.h"
#include "core/sync_engine/data_folder.h"

namespace vandu {

std::filesystem::path state_file_path(std::string_view folder, const platform::Environment& env) {
  std::string_view key = folder;
  // Stops at one character: "/" stays "/", while "/a//" becomes "/a".
  while (key.size() > 1 && key.back() == '/') {
    key.remove_suffix(1);
  }
  const Sha256Digest digest = sha256(as_bytes(key));
  return data_folder(env) / "state" /
         fmt::format("pair-{}.json", to_hex(ByteView(digest.data(), 8)));
}

}  // namespace vandu
