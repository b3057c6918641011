// Shows the engine's records by their fields where a test prints one (a failed comparison), in
// place of the objects' bytes.
#pragma once

#include <ostream>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/local_scan.h"

namespace vandu {

inline void PrintTo(const LocalItem& item, std::ostream* out) {
  *out << (item.is_dir ? "folder" : "file") << " of " << item.size << " bytes written at "
       << item.mtime_ms << " ms";
}

inline void PrintTo(const LocalProblem& problem, std::ostream* out) {
  *out << problem.path << ": " << problem.text;
}

inline void PrintTo(const BaseEntry& entry, std::ostream* out) {
  *out << (entry.is_dir ? "folder " : "file ") << entry.node_id << " seq " << entry.remote_seq
       << " sig '" << entry.remote_sig << "' local " << entry.local_size << " bytes at "
       << entry.local_mtime_ms << " ms";
}

inline void PrintTo(const BaseState& state, std::ostream* out) {
  *out << "version " << state.version << " of '" << state.account << "' at epoch "
       << state.remote_epoch << ", " << state.entries.size() << " entries:";
  for (const auto& [path, entry] : state.entries) {
    *out << "\n  " << path << ": ";
    PrintTo(entry, out);
  }
}

}  // namespace vandu
