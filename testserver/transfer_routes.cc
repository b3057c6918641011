/*
 * Hands out short-lived addresses for a node's chunks and thumbnail, and moves the bytes that
 * arrive or leave through them. The address routes check the node's state and bind a secret to
 * account, node, chunk and direction; the transfer routes resolve that secret back to its binding
 * and look the node up afresh, since it may have changed in between. Node and address state is
 * touched only under the state mutex, while the body of an upload is written and stored files are
 * read without it. An upload therefore runs in stages, each of which checks the node again before
 * relying on it.
 */
#include "testserver/transfer_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/clock.h"
#include "platform/try.h"
#include "testserver/bearer.h"
#include "testserver/json_body.h"

namespace vandu::testserver {
namespace {

// Bounds the addresses, and so the table entries, that one batch request can create while it holds
// the state mutex.
constexpr std::uint64_t kMaxBatch = 32;

// One answer for a secret that is unknown, out of date, of the other kind or meant for the other
// direction, so the client learns only that it needs a new address.
Reply expired() {
  return error_reply(403, "expired", "this transfer address has expired");
}

Reply not_pending() {
  return error_reply(400, "not_pending", "the node's upload has been completed");
}

Reply internal_error(std::string_view message) {
  return error_reply(500, "internal_error", message);
}

Reply bytes_reply(std::string bytes) {
  return Reply{200, std::move(bytes), "application/octet-stream"};
}

// Addresses handed out by one request: one clock reading, one lifetime, one form.
class Issuer {
 public:
  // Clock and switches are read once here. A switch flipped during a batch can then neither mix
  // address forms nor make `expires_in` differ from the lifetime the addresses were issued with.
  Issuer(ServerContext& context, std::string email, std::string node_id,
         TransferDirection direction)
      : context_(context),
        email_(std::move(email)),
        node_id_(std::move(node_id)),
        direction_(direction),
        now_(platform::real_clock().monotonic_now()),
        lifetime_(context.switches.address_lifetime_seconds.load()),
        form_(context.switches.address_form.load()) {}

  // The state mutex is held.
  IssuedAddress issue(std::optional<std::uint64_t> chunk) {
    // The two empty fields are the kind and the expiry, which the table fills in from the form,
    // the clock reading and the lifetime.
    return context_.addresses.issue(AddressBinding{email_, node_id_, chunk, direction_, {}, {}},
                                    form_, context_.port, now_, std::chrono::seconds(lifetime_));
  }

  // Both ends are included, so 4..6 gives three addresses. The range must come from `batch_range`,
  // which keeps `to` below the chunk count; the caller holds the state mutex.
  Reply batch(std::uint64_t from, std::uint64_t to) {
    Json urls = Json::array();
    for (std::uint64_t index = from; index <= to; ++index) {
      IssuedAddress address = issue(index);
      urls.push_back({{"index", index}, {"url", address.url}, {"auth", address.auth}});
    }
    return json_reply({{"urls", std::move(urls)}, {"expires_in", lifetime_}});
  }

 private:
  ServerContext& context_;
  std::string email_;
  std::string node_id_;
  TransferDirection direction_;
  platform::MonoTime now_;
  std::uint32_t lifetime_;
  AddressForm form_;
};

// The chunks `from`..`to` of a batch request, `to` clipped to 32 chunks.
[[nodiscard]] std::expected<std::pair<std::uint64_t, std::uint64_t>, Reply> batch_range(
    const Json& body, const ServerNode& node) {
  VANDU_TRY(std::uint64_t from, required_unsigned(body, "from"));
  VANDU_TRY(std::uint64_t to, required_unsigned(body, "to"));
  // Checked before clipping, so a range that runs past the last chunk is refused even if its first
  // 32 chunks exist. A node without chunks has no valid range, as even `to` = 0 fails.
  if (from > to || to >= node.record.chunk_count) {
    return std::unexpected(bad_request("`from` and `to` must be chunks of the node, in order"));
  }
  // A long range is shortened, not refused: 10..99 of a 200-chunk node becomes 10..41, which is 32
  // chunks. The client sees from the indexes in the reply where to go on.
  return std::pair{from, std::min(to, from + (kMaxBatch - 1))};
}

// Gives the refusal to send while batching is switched off, or nothing when the request may go on.
// The switches are atomic, so this needs no mutex.
std::optional<Reply> batching_refused(ServerContext& context) {
  if (!context.switches.batching_off) {
    return std::nullopt;
  }
  return error_reply(context.switches.batching_off_status, "not_pending",
                     "this server hands out one address at a time");
}

// Serves three requests in one route. `from` or `to` makes it a batch, whatever else is given;
// otherwise `index` wins over `thumb`. Chunk addresses need a node that is not yet complete, while
// a thumbnail address needs a visible file.
Outcome upload_url(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::optional<std::uint64_t> index, optional_unsigned(body, "index"));
  VANDU_TRY(std::optional<bool> thumb, optional_bool(body, "thumb"));
  // Either key alone selects the batch form, so a half-given range goes on to `batch_range` rather
  // than being taken for a single address.
  const bool batch = body.contains("from") || body.contains("to");
  if (batch) {
    if (auto refused = batching_refused(context)) {
      return std::unexpected(*refused);
    }
  } else if (!index && !thumb.value_or(false)) {
    return std::unexpected(bad_request("give `index`, `thumb` or `from` and `to`"));
  }
  const std::string& id = call.params.at(0);
  // Held until the reply is built, because `node` points into the account's state and the issuer
  // adds to the address table.
  std::lock_guard lock(context.mu);
  const ServerNode* node = caller_account(context, call).nodes.find(id);
  if (node == nullptr) {
    return std::unexpected(not_found("no such node"));
  }
  Issuer issuer(context, call.email, id, TransferDirection::Upload);
  // Only a thumbnail request is left here, since a body with neither range, `index` nor a true
  // `thumb` was refused above.
  if (!batch && !index) {
    if (!node->visible() || !node->is_file()) {
      return std::unexpected(
          error_reply(409, "not_complete", "thumbnails are stored for complete files only"));
    }
    IssuedAddress address = issuer.issue(std::nullopt);
    return json_reply({{"url", address.url}, {"auth", address.auth}});
  }
  if (node->state == NodeState::Complete) {
    return std::unexpected(not_pending());
  }
  if (batch) {
    VANDU_TRY(auto range, batch_range(body, *node));
    return issuer.batch(range.first, range.second);
  }
  if (*index >= node->record.chunk_count) {
    return std::unexpected(bad_request("`index` is not a chunk of the node"));
  }
  IssuedAddress address = issuer.issue(*index);
  return json_reply({{"url", address.url}, {"auth", address.auth}});
}

// Downloads are offered in the batch form only, so with batching off this route refuses before it
// looks at the node.
Outcome download_urls(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  if (auto refused = batching_refused(context)) {
    return std::unexpected(*refused);
  }
  const std::string& id = call.params.at(0);
  std::lock_guard lock(context.mu);
  const ServerNode* node = caller_account(context, call).nodes.find(id);
  if (node == nullptr) {
    return std::unexpected(not_found("no such node"));
  }
  if (node->state != NodeState::Complete) {
    return std::unexpected(error_reply(409, "not_complete", "the upload has not been completed"));
  }
  VANDU_TRY(auto range, batch_range(body, *node));
  return Issuer(context, call.email, id, TransferDirection::Download)
      .batch(range.first, range.second);
}

// Where an upload through `binding` goes, checked against the node as it is now. The state
// mutex is held.
struct UploadSpot {
  // Both pointers lead into live state and hold only until the mutex is released; after each new
  // lock the spot has to be worked out again. `store` and `name` are copies.
  NodeStore* nodes = nullptr;
  ServerNode* node = nullptr;
  std::string store;
  std::string name;
  std::uint64_t min_length = 0;
  std::uint64_t max_length = 0;
};

[[nodiscard]] std::expected<UploadSpot, Reply> upload_spot(ServerContext& context,
                                                           const AddressBinding& binding) {
  Account* account = context.accounts.find(binding.email);
  ServerNode* node = account == nullptr ? nullptr : account->nodes.find(binding.node_id);
  if (node == nullptr) {
    return std::unexpected(not_found("no such node"));
  }
  // Starts out as the thumbnail's spot; a chunk replaces the name and the length limits below.
  UploadSpot spot{&account->nodes,     node,
                  node->store,         std::string(kThumbnailName),
                  kMinThumbnailStored, kMaxThumbnailStored};
  if (!binding.chunk) {
    if (!node->visible()) {
      return std::unexpected(not_found("no such node"));
    }
    return spot;
  }
  // A live address does not outlast the upload: once the node is complete, its chunks can no
  // longer be replaced through addresses issued earlier.
  if (node->state == NodeState::Complete) {
    return std::unexpected(not_pending());
  }
  spot.name = chunk_name(*binding.chunk);
  // A chunk has one permitted length, computed from the node's record, so the two limits are
  // equal. The size error in `put_transfer` picks its wording by that equality.
  spot.min_length = spot.max_length = chunk_stored_length(node->record, *binding.chunk);
  return spot;
}

// The live binding behind the address of a transfer request. The state mutex is held.
[[nodiscard]] std::expected<AddressBinding, Reply> binding_of(ServerContext& context,
                                                              const Call& call, AddressKind kind,
                                                              TransferDirection direction) {
  const AddressBinding* binding =
      context.addresses.find(call.params.at(0), kind, platform::real_clock().monotonic_now());
  if (binding == nullptr || binding->direction != direction) {
    return std::unexpected(expired());
  }
  // The secret alone is not enough for a bearer address: the token must belong to the account it
  // was issued for. A signed address has no such check.
  if (kind == AddressKind::Bearer && binding->email != call.email) {
    return std::unexpected(error_reply(403, "forbidden", "this address is another account's"));
  }
  // Returned as a copy, because callers go on using it after the mutex is released, when the table
  // entry may be gone.
  return *binding;
}

// Works in three locked stages: check the address and size, move the file into place, record it.
// The address is resolved only in the first, so one that expires during the transfer does not
// spoil it; the node is checked in all three.
Outcome put_transfer(ServerContext& context, const Call& call, AddressKind kind) {
  const std::string& bytes = call.request.body;
  AddressBinding binding;
  {
    std::lock_guard lock(context.mu);
    VANDU_TRY(binding, binding_of(context, call, kind, TransferDirection::Upload));
    VANDU_TRY(UploadSpot spot, upload_spot(context, binding));
    // Refused before anything is written, so a body of the wrong size leaves no file behind.
    if (bytes.size() < spot.min_length || bytes.size() > spot.max_length) {
      return std::unexpected(error_reply(
          400, "bad_size",
          spot.min_length == spot.max_length
              ? fmt::format("this chunk is stored with exactly {} bytes", spot.min_length)
              : fmt::format("a thumbnail is stored with {} to {} bytes", spot.min_length,
                            spot.max_length)));
    }
  }
  // Written without the mutex, so a large body does not hold up other requests. The node may
  // change meanwhile, hence the second `upload_spot`.
  auto incoming = context.blobs.write_incoming(bytes);
  if (!incoming) {
    return std::unexpected(internal_error(incoming.error()));
  }
  // Failures are kept here instead of returned at once, so that every path out of the locked block
  // passes the discard of the incoming file, which runs after the mutex is released.
  std::optional<Reply> failure;
  std::vector<std::filesystem::path> changed;
  std::string store;
  {
    std::lock_guard lock(context.mu);
    auto spot = upload_spot(context, binding);
    if (!spot) {
      failure = std::move(spot).error();
    } else if (auto moved = context.blobs.move_into_place(*incoming, spot->store, spot->name);
               !moved) {
      failure = internal_error(moved.error());
    } else {
      changed = std::move(*moved);
      // Remembered for the last stage, to tell whether the node still uses the store the file was
      // moved into.
      store = spot->store;
    }
  }
  if (failure) {
    context.blobs.discard(*incoming);
    return std::unexpected(std::move(*failure));
  }
  // The file is in place; it is recorded once its folder holds it on the disk too, so that a
  // record never names a file that a crash could take away.
  for (const std::filesystem::path& folder : changed) {
    // Flushing happens outside the mutex. If it fails, the request ends here and the chunk or
    // thumbnail stays unrecorded.
    if (auto flushed = flush_folder(folder); !flushed) {
      return std::unexpected(internal_error(flushed.error()));
    }
  }
  std::lock_guard lock(context.mu);
  VANDU_TRY(UploadSpot spot, upload_spot(context, binding));
  // The node's contents may have moved to another store during the flush. Recording now would
  // credit the new store with a file that lies in the old one.
  if (spot.store != store) {
    return std::unexpected(
        error_reply(409, "conflict", "the node's contents were replaced meanwhile"));
  }
  if (binding.chunk) {
    spot.nodes->chunk_stored(*spot.node, *binding.chunk);
  } else {
    spot.nodes->thumbnail_stored(*spot.node, bytes.size());
  }
  return json_reply(Json::object());
}

// Reads a stored file after the state mutex has been released.
Outcome read_stored(ServerContext& context, const std::string& store, const std::string& name) {
  auto bytes = context.blobs.read(store, name);
  if (!bytes) {
    // The store can be removed between the lookup and this read, so a missing file is answered
    // like an unknown chunk; other read errors give 500.
    if (bytes.error().code == ENOENT) {
      return std::unexpected(not_found("no such chunk"));
    }
    return std::unexpected(internal_error(bytes.error().text()));
  }
  return bytes_reply(std::move(*bytes));
}

Outcome get_transfer(ServerContext& context, const Call& call, AddressKind kind) {
  std::string store;
  std::string name;
  {
    std::lock_guard lock(context.mu);
    VANDU_TRY(AddressBinding binding, binding_of(context, call, kind, TransferDirection::Download));
    Account* account = context.accounts.find(binding.email);
    const ServerNode* node = account == nullptr ? nullptr : account->nodes.find(binding.node_id);
    // Only recorded chunks are served, so a file that an upload has moved into place but not yet
    // recorded is not found. The test for a chunk comes first because the lookup dereferences it.
    if (node == nullptr || !binding.chunk || !node->stored_chunks.contains(*binding.chunk)) {
      return std::unexpected(not_found("no such chunk"));
    }
    store = node->store;
    name = chunk_name(*binding.chunk);
  }
  return read_stored(context, store, name);
}

Outcome get_blob(ServerContext& context, const Call& call) {
  const std::optional<std::uint64_t> index = decimal_param(call.params.at(1));
  // The route admits digit strings of any length, including numbers too large for 64 bits; without
  // a usable index the answer is the same as for a missing chunk.
  if (!index) {
    return std::unexpected(not_found("no such chunk"));
  }
  std::string store;
  {
    std::lock_guard lock(context.mu);
    const ServerNode* node = caller_account(context, call).nodes.find(call.params.at(0));
    if (node == nullptr || !node->stored_chunks.contains(*index)) {
      return std::unexpected(not_found("no such chunk"));
    }
    store = node->store;
  }
  return read_stored(context, store, chunk_name(*index));
}

}  // namespace

// The handlers keep a reference to `context`, which must therefore outlive the router. The groups
// of each pattern become `call.params` in order, so a handler's indexes have to match its path.
void add_transfer_routes(Router& router, ServerContext& context) {
  router.add("POST", "/api/v1/nodes/([^/]+)/upload-url", Access::Bearer,
             [&context](const Call& call) { return upload_url(context, call); });
  router.add("POST", "/api/v1/nodes/([^/]+)/download-urls", Access::Bearer,
             [&context](const Call& call) { return download_urls(context, call); });
  router.add("GET", "/api/v1/blobs/([^/]+)/([0-9]+)", Access::Bearer,
             [&context](const Call& call) { return get_blob(context, call); });
  const std::string signed_path = fmt::format("{}([^/]+)", kSignedPrefix);
  const std::string bearer_path = fmt::format("{}([^/]+)", kBearerPrefix);
  for (auto [path, kind, access] : {std::tuple{signed_path, AddressKind::Signed, Access::Public},
                                    std::tuple{bearer_path, AddressKind::Bearer, Access::Bearer}}) {
    // `kind` is captured by value, since the loop variable is gone when a request arrives. It ties
    // each path to its own kind of address, so a secret sent to the other path is refused.
    router.add("PUT", path, access,
               [&context, kind](const Call& call) { return put_transfer(context, call, kind); });
    router.add("GET", path, access,
               [&context, kind](const Call& call) { return get_transfer(context, call, kind); });
  }
}

}  // namespace vandu::testserver
