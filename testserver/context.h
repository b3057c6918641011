// Everything the endpoint handlers share: the server's options, its state under one mutex,
// and the test controls (faults, request log, switches), which lock themselves.
//
// One mutex guards all account state, so that a change and the step of the account's change
// counter that goes with it are seen together. Handlers hold it only for in-memory work and the
// rename that puts a written file in place, never across the writing or reading of a file or a
// wait.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>

#include "testserver/accounts.h"
#include "testserver/blob_files.h"
#include "testserver/faults.h"
#include "testserver/request_log.h"
#include "testserver/transfer_gauge.h"
#include "testserver/switches.h"
#include "testserver/tokens.h"
#include "testserver/transfer_addresses.h"

namespace vandu::testserver {

struct ServerContext {
  explicit ServerContext(std::filesystem::path data_dir, Bytes decoy_secret)
      : data_dir(std::move(data_dir)), accounts(std::move(decoy_secret)), blobs(this->data_dir) {}

  const std::filesystem::path data_dir;
  // The bound port, for absolute transfer addresses; set once the server listens.
  std::atomic<int> port{0};

  std::mutex mu;
  AccountBook accounts;         // guarded by mu
  TokenTable tokens;            // guarded by mu
  TransferAddresses addresses;  // guarded by mu
  const BlobFiles blobs;        // the stored files; thread-safe

  Switches switches;
  FaultScript faults;
  RequestLog log;
  TransferGauge transfers;
};

}  // namespace vandu::testserver
