// Everything the endpoint handlers share: the server's options, its state under one mutex with
// the journal that keeps it on disk, and the test controls (faults, request log, switches),
// which lock themselves and are not kept across a restart.
//
// One mutex guards all account state, so that a change and the step of the account's change
// counter that goes with it are seen together, and so that the journal records the changes in
// the order they were made. Handlers hold it only for in-memory work and the rename that puts a
// written file in place, never across the writing or reading of a stored file or a wait. A hold
// that changed the state ends by appending its records to the journal, a write into the page
// cache; the flush to the disk that makes them durable before the reply comes after, outside
// the mutex (state_journal.h).
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/accounts.h"
#include "testserver/blob_files.h"
#include "testserver/faults.h"
#include "testserver/request_log.h"
#include "testserver/state_journal.h"
#include "testserver/state_mutex.h"
#include "testserver/switches.h"
#include "testserver/tokens.h"
#include "testserver/transfer_addresses.h"
#include "testserver/transfer_gauge.h"

namespace vandu::testserver {

struct ServerContext {
  explicit ServerContext(std::filesystem::path data_dir, Bytes decoy_secret)
      : data_dir(std::move(data_dir)), accounts(std::move(decoy_secret)), blobs(this->data_dir) {}

  const std::filesystem::path data_dir;
  // The bound port, for absolute transfer addresses; set once the server listens.
  std::atomic<int> port{0};

  StateMutex mu;
  AccountBook accounts;         // guarded by mu
  TokenTable tokens;            // guarded by mu
  TransferAddresses addresses;  // guarded by mu
  const BlobFiles blobs;        // the stored files; thread-safe
  // Set once the state has been loaded, before any request is served.
  std::unique_ptr<StateJournal> journal;

  // Deletes the stored files of removed nodes once the removal is durable, so that a crash
  // never leaves a node whose files are gone. When the journal cannot be written the files
  // stay (the next start removes what no node uses) and the error says why.
  [[nodiscard]] std::expected<void, std::string> remove_once_durable(
      const std::vector<StoredFiles>& removed) const {
    if (auto durable = journal->make_durable(); !durable) {
      return durable;
    }
    blobs.remove(removed);
    return {};
  }

  Switches switches;
  FaultScript faults;
  RequestLog log;
  TransferGauge transfers;
};

}  // namespace vandu::testserver
