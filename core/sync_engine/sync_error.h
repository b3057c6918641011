// The error value of a sync pass. `State` carries every refusal that concerns the folder as a
// whole (the data folder, a missing or inaccessible folder, an unsafe path, an unreadable state
// file); `DiskFull` carries a finished text of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/api/api_error.h"
#include "core/session/session_error.h"
#include "platform/os_error.h"

namespace vandu {

struct SyncError {
  enum class Kind { Session, Api, Io, State, DiskFull };

  Kind kind = Kind::State;
  SessionError session;  // Session
  ApiError api;          // Api
  platform::OsError io;  // Io
  std::string text;      // State, DiskFull

  static SyncError from_session(SessionError e) {
    SyncError s;
    s.kind = Kind::Session;
    s.session = std::move(e);
    return s;
  }
  static SyncError from_api(ApiError e) {
    SyncError s;
    s.kind = Kind::Api;
    s.api = std::move(e);
    return s;
  }
  static SyncError from_io(platform::OsError e) {
    SyncError s;
    s.kind = Kind::Io;
    s.io = std::move(e);
    return s;
  }
  static SyncError state(std::string text) {
    SyncError s;
    s.kind = Kind::State;
    s.text = std::move(text);
    return s;
  }
  static SyncError disk_full(std::string text) {
    SyncError s;
    s.kind = Kind::DiskFull;
    s.text = std::move(text);
    return s;
  }
};

// The variant's name as diagnostics show it: "Session", "Api", "Io", "State", "DiskFull".
std::string_view sync_error_kind_name(SyncError::Kind kind);

// The display text: the SessionError's or ApiError's own text, "io error: {}",
// "state file error: {}", or the DiskFull text unchanged.
std::string fmt_sync_error(const SyncError& error);

// The display text of the error's cause: the operating-system error of `Io`, the cause that the
// carried SessionError names for `Session`; none for the other variants.
std::optional<std::string> sync_error_cause(const SyncError& error);

// The `message` of a server error carried directly (`Api`) or inside a SessionError `Api`,
// when it is not empty.
std::optional<std::string> server_error_message(const SyncError& error);

// True for a `Session` error carrying the session's cancellation: the pass was stopped.
bool is_cancellation(const SyncError& error);

}  // namespace vandu
