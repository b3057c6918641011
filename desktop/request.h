// What a client can ask of the service: one JSON object per request line, tagged by the key
// `cmd`. The writer gives `cmd` first and then every field of the kind in declaration order;
// the reader takes the keys in any order, skips keys the kind does not have, and names in its
// errors the key and the type it expected, never a value (a login carries a password).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/progress/sync_mode.h"

namespace vandu {

// Sign in; the password and the code are wiped when the request is released.
struct LoginRequest {
  std::string server;
  std::string email;
  std::string password;
  std::optional<std::string> code;  // absent or null: no code; "" is a code
  bool remember = false;

  LoginRequest() = default;
  LoginRequest(std::string server, std::string email, std::string password,
               std::optional<std::string> code, bool remember);
  LoginRequest(const LoginRequest&) = default;
  LoginRequest(LoginRequest&&) = default;
  LoginRequest& operator=(const LoginRequest&) = default;
  LoginRequest& operator=(LoginRequest&&) = default;
  ~LoginRequest();
  bool operator==(const LoginRequest&) const = default;
};
struct LogoutRequest {
  bool operator==(const LogoutRequest&) const = default;
};
struct MountRequest {
  std::string local_path;
  SyncMode mode = SyncMode::Sync;
  std::vector<std::string> excluded;  // default: empty
  bool upload_new_only = false;       // default: false
  bool confirmed = false;             // default: false
  bool operator==(const MountRequest&) const = default;
};
struct CheckFolderRequest {
  std::string local_path;
  SyncMode mode = SyncMode::Sync;
  bool operator==(const CheckFolderRequest&) const = default;
};
struct ListFoldersRequest {
  std::string path;  // "" for the top level
  bool operator==(const ListFoldersRequest&) const = default;
};
struct UnmountRequest {
  bool operator==(const UnmountRequest&) const = default;
};
struct ResolveGuardRequest {
  bool operator==(const ResolveGuardRequest&) const = default;
};
struct AcceptDeletionsRequest {
  bool operator==(const AcceptDeletionsRequest&) const = default;
};
struct SyncNowRequest {
  bool operator==(const SyncNowRequest&) const = default;
};
struct PauseRequest {
  bool operator==(const PauseRequest&) const = default;
};
struct ResumeRequest {
  bool operator==(const ResumeRequest&) const = default;
};
struct SetAutostartRequest {
  bool enabled = false;
  bool operator==(const SetAutostartRequest&) const = default;
};
struct StatusRequest {
  bool operator==(const StatusRequest&) const = default;
};
struct ShutdownRequest {
  bool operator==(const ShutdownRequest&) const = default;
};

// The fourteen kinds, in the order of their names in the reader's error text.
using Request =
    std::variant<LoginRequest, LogoutRequest, MountRequest, CheckFolderRequest, ListFoldersRequest,
                 UnmountRequest, ResolveGuardRequest, AcceptDeletionsRequest, SyncNowRequest,
                 PauseRequest, ResumeRequest, SetAutostartRequest, StatusRequest, ShutdownRequest>;

// "login", "logout", "mount", "check_folder", ... "shutdown".
std::string_view request_name(const Request& request);

// The compact JSON text of the request, without the line feed.
std::string request_text(const Request& request);

// One request from the text of a line (trailing white space already removed): one JSON object
// and nothing after it but white space.
[[nodiscard]] std::expected<Request, std::string> read_request(std::string_view text);

}  // namespace vandu
