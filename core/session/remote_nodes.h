// The node requests of a signed-in session: list a folder, create a folder, trash, purge,
// fetch the account, ask for a single transfer address, confirm a thumbnail, fetch or store raw
// bytes, and update a node. Nothing here retries; callers that retry apply retry.h.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/api_error.h"
#include "core/api/node.h"
#include "core/bytes.h"
#include "core/json/json.h"
#include "core/session/session.h"
#include "core/session/session_error.h"

namespace vandu {

// The children of a folder; "root" names the root folder. One node that fails to read fails the
// whole listing.
[[nodiscard]] std::expected<std::vector<Node>, ApiError> list_children(const ApiSession& session,
                                                                       const std::string& parent);

// Creates a folder (none: in the root) whose sealed name is the object {"name": name}.
[[nodiscard]] std::expected<Node, SessionError> create_folder(
    const ApiSession& session, const std::optional<std::string>& parent, std::string_view name);

[[nodiscard]] std::expected<void, ApiError> trash_node(const ApiSession& session,
                                                       const std::string& id);
[[nodiscard]] std::expected<void, ApiError> purge_node(const ApiSession& session,
                                                       const std::string& id);

// The whole account reply; callers read the keys they need.
[[nodiscard]] std::expected<Json, ApiError> fetch_account(const ApiSession& session);

// A single transfer address for a node: a part text of decimal digits (an optional leading '+')
// that fits 64 bits asks for that chunk index; any other text asks for the thumbnail address.
[[nodiscard]] std::expected<UploadTarget, ApiError> request_upload_target(const ApiSession& session,
                                                                          const std::string& node,
                                                                          std::string_view part);

[[nodiscard]] std::expected<void, ApiError> confirm_thumbnail(const ApiSession& session,
                                                              const std::string& node,
                                                              std::uint64_t size);

// The longest a stored chunk can be: 8 MiB of plaintext, sealed (nonce and tag add 28 bytes).
// A chunk reply that runs longer is refused as it arrives.
inline constexpr std::size_t kMaxSealedChunkBytes = 8 * 1024 * 1024 + 28;

// One stored chunk through the API, for when no transfer address is available.
[[nodiscard]] std::expected<Bytes, ApiError> get_blob(const ApiSession& session,
                                                      const std::string& node, std::uint64_t index);

// The request for a transfer address. An absolute http(s) address is used as it is; anything
// else must be a path on the server (one leading '/', not two) and is joined to the base
// address. The bearer token goes only with `auth` and only to the server's own origin. It carries
// file bytes, so the deadline of the API's own requests does not bound it.
[[nodiscard]] std::expected<HttpRequest, ApiError> transfer_request(const ApiSession& session,
                                                                    const std::string& address,
                                                                    bool auth);

// PUTs raw bytes to a transfer address; the reply body is dropped.
[[nodiscard]] std::expected<void, ApiError> put_bytes(const ApiSession& session,
                                                      const std::string& address, bool auth,
                                                      ByteView bytes);

// The `node` of a reply object ("missing node" without it).
[[nodiscard]] std::expected<Node, ApiError> node_from_reply(const Json& reply);

// PATCH of a node: a new sealed `meta` when given; `new_parent` absent keeps the parent, present
// but empty moves the node to the root, present with an id moves it into that folder.
[[nodiscard]] std::expected<Node, ApiError> update_node(
    const ApiSession& session, const std::string& id, const std::optional<std::string>& meta,
    const std::optional<std::optional<std::string>>& new_parent);

// Sends a call with the session's token and reads the JSON object it answers.
[[nodiscard]] std::expected<Json, ApiError> call_json(const ApiSession& session,
                                                      const ApiCall& call);

}  // namespace vandu
