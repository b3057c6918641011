// Everything the endpoint handlers share: the server's options, its state under one mutex,
// and the test controls (faults, request log, switches), which lock themselves.
//
// One mutex guards all account state, so that a change and the step of the account's change
// counter that goes with it are seen together. Handlers hold it only for in-memory work, never
// across file input and output or a wait.
#pragma once

#include <filesystem>
#include <mutex>

#include "testserver/accounts.h"
#include "testserver/faults.h"
#include "testserver/request_log.h"
#include "testserver/switches.h"
#include "testserver/tokens.h"

namespace vandu::testserver {

struct ServerContext {
  explicit ServerContext(std::filesystem::path data_dir, Bytes decoy_secret)
      : data_dir(std::move(data_dir)), accounts(std::move(decoy_secret)) {}

  const std::filesystem::path data_dir;

  std::mutex mu;
  AccountBook accounts;  // guarded by mu
  TokenTable tokens;     // guarded by mu

  Switches switches;
  FaultScript faults;
  RequestLog log;
};

}  // namespace vandu::testserver
