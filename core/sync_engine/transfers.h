// The transfers of new files, both ways, on up to four worker threads while the pass thread
// collects their results, records them in the new base state and saves it at least once a
// minute, so that an interruption loses about a minute of finished transfers at most.
//
// Jobs are taken strictly in list order, each exactly once. After a lost sign-in, or once the
// server cannot be reached at all, no job starts (and the transfers that fail alike meanwhile
// add no further error line); after a quota failure uploads are skipped and downloads go on;
// after a stop every remaining job is skipped. A skipped job leaves no base entry, so the next pass
// sees the item again.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/item_type.h"
#include "core/sync_engine/pass_context.h"
#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/short_text.h"

namespace vandu {

inline constexpr std::size_t kMaxTransferWorkers = 4;
inline constexpr std::chrono::seconds kCheckpointInterval{60};

// A pass may queue a job for each of a million files: a path as long as most are is kept inside
// the job.
using JobPath = ShortText<47>;

struct DownloadJob {
  JobPath path;
};
struct UploadJob {
  JobPath path;
  std::int64_t mtime_ms = 0;
  std::uint64_t size = 0;
  ItemType type = ItemType::File;
};
using TransferJob = std::variant<DownloadJob, UploadJob>;

// Runs every job of the pass, the downloads from `remote`, and returns when each has a result,
// having stored the new entries in `new_base` (and checkpoints of it in the state file) and
// counted them in `summary`.
void run_transfers(const PassContext& pass, const RemoteTree& remote, std::vector<TransferJob> jobs,
                   BaseState& new_base, SyncSummary& summary);

}  // namespace vandu
