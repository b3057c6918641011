// The service's one reply to a request: one JSON object per reply line, tagged by the key
// `result`. The writer gives `result` first and then the kind's fields in declaration order
// (for `status`, the 23 keys of DaemonStatus directly in the same object); the reader takes the
// keys in any order and skips those it does not know.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/daemon_status.h"

namespace vandu {

struct OkResponse {
  bool operator==(const OkResponse&) const = default;
};
struct TotpRequiredResponse {
  bool operator==(const TotpRequiredResponse&) const = default;
};
struct ErrorResponse {
  std::string message;  // shown to the user as it is
  bool operator==(const ErrorResponse&) const = default;
};
struct FoldersResponse {
  std::vector<std::string> names;
  bool operator==(const FoldersResponse&) const = default;
};
struct FolderCheckResponse {
  std::optional<std::string> problem;  // refuses the folder
  std::vector<std::string> warnings;   // need the user's confirmation
  bool operator==(const FolderCheckResponse&) const = default;
};

// The six kinds, in the order of their names in the reader's error text.
using Response = std::variant<OkResponse, TotpRequiredResponse, ErrorResponse, DaemonStatus,
                              FoldersResponse, FolderCheckResponse>;

// The reply to a request that could not be read.
inline constexpr std::string_view kRequestNotUnderstood =
    "this Vandu service does not understand the request; restart Vandu";

// "ok", "totp_required", "error", "status", "folders", "folder_check".
std::string_view response_name(const Response& response);

// The compact JSON text of the reply, without the line feed. Texts that are not well-formed
// UTF-8 (a folder's name, say) are written with U+FFFD in their place.
std::string response_text(const Response& response);

// One reply from the text of a line (trailing white space already removed).
[[nodiscard]] std::expected<Response, std::string> read_response(std::string_view text);

}  // namespace vandu
