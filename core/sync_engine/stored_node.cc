// The node's block: a reference count, the flags and the type as a code for the three types every
// account has, then the id (first, since it is read most), the four numbers (size, chunk size,
// chunk count, seq) as LEB128 numbers, then the other variable fields. A field is its length as
// a LEB128 number followed by its bytes; after the numbers come the parent id (when there is
// one), the type (when it has no code), meta, the wrapped key (when there is one) and deleted-at
// (when there is one).
#include "core/sync_engine/stored_node.h"

#include <cstring>
#include <new>
#include <vector>

#include "core/crypto/base64.h"

namespace vandu {
namespace {

// Which optional fields the block has, and whether the two sealed fields are kept as decoded
// bytes. layout() needs these to know what comes next, as the fields carry no tags.
enum Flag : std::uint8_t {
  kHasParent = 1,
  kHasWrappedKey = 2,
  kHasDeletedAt = 4,
  kMetaBytes = 8,
  kWrappedKeyBytes = 16,
  kHasThumb = 32,
};

// The values index kTypeNames, so the two must keep the same order.
enum TypeCode : std::uint8_t { kOtherType = 0, kFile = 1, kFolder = 2, kNote = 3 };

constexpr std::string_view kTypeNames[] = {"", "file", "folder", "note"};

// The search starts at kFile, so an empty type gets kOtherType and is stored as an empty field.
TypeCode code_of(std::string_view type) {
  for (std::uint8_t code = kFile; code <= kNote; ++code) {
    if (kTypeNames[code] == type) {
      return static_cast<TypeCode>(code);
    }
  }
  return kOtherType;
}

// Must agree with put_number byte for byte, because the constructor sizes the block with it. Seven
// bits go in each byte: 127 takes one, 128 takes two.
std::size_t varint_bytes(std::uint64_t value) {
  std::size_t bytes = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++bytes;
  }
  return bytes;
}

// Low seven bits first, with the high bit set on every byte but the last: 300 becomes 0xAC 0x02.
std::uint8_t* put_number(std::uint8_t* out, std::uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

// Moves `at` past the number. There is no length to check against: `at` must stand at the start of
// a number written by put_number, whose last byte has the high bit clear.
std::uint64_t take_number(const std::uint8_t*& at) {
  std::uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = *at++;
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      return value;
    }
  }
}

std::uint8_t* put_field(std::uint8_t* out, ByteView bytes) {
  out = put_number(out, bytes.size());
  if (!bytes.empty()) {
    std::memcpy(out, bytes.data(), bytes.size());
  }
  return out + bytes.size();
}

// The view points into the block and copies nothing, so it lasts only as long as the block does.
std::string_view take_field(const std::uint8_t*& at) {
  const auto length = static_cast<std::size_t>(take_number(at));
  const std::string_view field(reinterpret_cast<const char*>(at), length);
  at += length;
  return field;
}

// Past the four numbers, to the variable fields.
const std::uint8_t* skip_numbers(const std::uint8_t* at) {
  // Four is the count of numbers the constructor writes after the id; a number added there must be
  // counted here too.
  for (int i = 0; i < 4; ++i) {
    while ((*at++ & 0x80) != 0) {
    }
  }
  return at;
}

ByteView bytes_of(std::string_view text) {
  return as_bytes(text);
}

// A sealed field as it will be kept: its bytes when the text is canonical Base64 (decoded into
// `scratch`), else the text itself.
struct Sealed {
  ByteView kept;
  bool as_bytes = false;
};

// Decoding saves a quarter of the space: 400 characters without padding are kept as 300 bytes.
// Only canonical text qualifies, because encoding the bytes again must give back exactly the same
// text. The result points into `scratch` or `text`, so both must stay unchanged while it is used.
Sealed seal_form(std::string_view text, std::vector<std::uint8_t>& scratch) {
  if (text.size() % 4 == 0 && !text.empty()) {
    scratch.resize(base64_decoded_size(text));
    if (decode_canonical_base64(text, scratch)) {
      return {ByteView(scratch), true};
    }
  }
  return {bytes_of(text), false};
}

}  // namespace

// The header of a single allocation, with the packed bytes directly behind it. Copies of a
// StoredNode share one block through `refs`, and no method here changes the packed bytes after
// construction.
struct StoredNode::Block {
  std::atomic<std::uint32_t> refs{1};
  std::uint8_t flags = 0;
  std::uint8_t type_code = 0;

  // The id, the numbers, then the other variable fields.
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this + 1); }
  const std::uint8_t* numbers() const {
    const std::uint8_t* at = bytes();
    take_field(at);
    return at;
  }
  const std::uint8_t* fields() const { return skip_numbers(numbers()); }
  // The number at `index` (0: size, 1: chunk size, 2: chunk count, 3: seq).
  std::uint64_t number(int index) const {
    const std::uint8_t* at = numbers();
    // Earlier numbers are passed over by their high bits without being decoded.
    for (int i = 0; i < index; ++i) {
      while ((*at++ & 0x80) != 0) {
      }
    }
    return take_number(at);
  }
};

// Views of the variable fields found in one walk through the block. They point into the block,
// except a coded type, which points into kTypeNames.
struct StoredNode::Layout {
  std::string_view id;
  std::optional<std::string_view> parent_id;
  std::string_view type;
  std::string_view meta;  // bytes or text, by kMetaBytes
  std::optional<std::string_view> wrapped_key;
  std::optional<std::string_view> deleted_at;
  const std::uint8_t* end = nullptr;
};

// Works in two passes: it adds up the exact size, then writes the fields into one allocation. Both
// passes and layout() must treat the same fields in the same order under the same conditions, or
// writes would overrun the block or reads would start in the wrong place.
StoredNode::StoredNode(const NodeFields& fields) {
  // Kept per thread so that their capacity is reused from node to node. There are two because the
  // decoded meta must survive while the key is decoded.
  thread_local std::vector<std::uint8_t> meta_scratch;
  thread_local std::vector<std::uint8_t> key_scratch;
  const Sealed meta = seal_form(fields.meta, meta_scratch);
  const std::optional<Sealed> key = fields.wrapped_key
                                        ? std::optional(seal_form(*fields.wrapped_key, key_scratch))
                                        : std::nullopt;
  const TypeCode code = code_of(fields.type);

  std::size_t bytes = sizeof(Block) + varint_bytes(fields.size) + varint_bytes(fields.chunk_size) +
                      varint_bytes(fields.chunk_count) + varint_bytes(fields.seq);
  const auto add = [&bytes](std::size_t length) { bytes += varint_bytes(length) + length; };
  add(fields.id.size());
  if (fields.parent_id) {
    add(fields.parent_id->size());
  }
  if (code == kOtherType) {
    add(fields.type.size());
  }
  add(meta.kept.size());
  if (key) {
    add(key->kept.size());
  }
  if (fields.deleted_at) {
    add(fields.deleted_at->size());
  }

  // The block comes from raw storage larger than its type, which is why release() runs the
  // destructor and frees the storage by hand. `refs` starts at 1, for this object.
  block_ = new (::operator new(bytes)) Block;
  block_->flags = static_cast<std::uint8_t>(
      (fields.parent_id ? kHasParent : 0) | (key ? kHasWrappedKey : 0) |
      (fields.deleted_at ? kHasDeletedAt : 0) | (meta.as_bytes ? kMetaBytes : 0) |
      (key && key->as_bytes ? kWrappedKeyBytes : 0) | (fields.has_thumb ? kHasThumb : 0));
  block_->type_code = code;
  std::uint8_t* out = block_->bytes();
  out = put_field(out, bytes_of(fields.id));
  out = put_number(out, fields.size);
  out = put_number(out, fields.chunk_size);
  out = put_number(out, fields.chunk_count);
  out = put_number(out, fields.seq);
  if (fields.parent_id) {
    out = put_field(out, bytes_of(*fields.parent_id));
  }
  if (code == kOtherType) {
    out = put_field(out, bytes_of(fields.type));
  }
  out = put_field(out, meta.kept);
  if (key) {
    out = put_field(out, key->kept);
  }
  if (fields.deleted_at) {
    put_field(out, bytes_of(*fields.deleted_at));
  }
}

StoredNode::StoredNode(const Node& node)
    : StoredNode(NodeFields{
          .id = node.id,
          .parent_id =
              node.parent_id ? std::optional<std::string_view>(*node.parent_id) : std::nullopt,
          .type = node.type,
          .meta = node.meta,
          .wrapped_key =
              node.wrapped_key ? std::optional<std::string_view>(*node.wrapped_key) : std::nullopt,
          .size = node.size,
          .chunk_size = node.chunk_size,
          .chunk_count = node.chunk_count,
          .has_thumb = node.has_thumb,
          .seq = node.seq,
          .deleted_at =
              node.deleted_at ? std::optional<std::string_view>(*node.deleted_at) : std::nullopt,
      }) {}

StoredNode& StoredNode::operator=(const StoredNode& other) noexcept {
  other.hold();
  release();
  block_ = other.block_;
  return *this;
}

StoredNode& StoredNode::operator=(StoredNode&& other) noexcept {
  // Without this check, release() could free the block that is about to be taken. Afterwards
  // `other` has no block, and the field getters must not be called on it, as they read the block
  // unchecked.
  if (this != &other) {
    release();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void StoredNode::hold() const {
  if (block_ != nullptr) {
    // Relaxed order is enough, as the caller already has a reference that keeps the block alive.
    block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
}

void StoredNode::release() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last owner.
  // Acquire-release order makes the other owners' use of the block finish before it is destroyed.
  if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

StoredNode::Layout StoredNode::layout() const {
  Layout layout;
  const std::uint8_t* at = block_->bytes();
  const std::uint8_t flags = block_->flags;
  layout.id = take_field(at);
  at = skip_numbers(at);
  if ((flags & kHasParent) != 0) {
    layout.parent_id = take_field(at);
  }
  // The type code doubles as the presence flag: a coded type has no field, and taking one would
  // swallow meta.
  layout.type = block_->type_code == kOtherType ? take_field(at) : kTypeNames[block_->type_code];
  layout.meta = take_field(at);
  if ((flags & kHasWrappedKey) != 0) {
    layout.wrapped_key = take_field(at);
  }
  if ((flags & kHasDeletedAt) != 0) {
    layout.deleted_at = take_field(at);
  }
  // One past the last packed byte; equality and footprint() get the length from it, since the
  // block doesn't store its own size.
  layout.end = at;
  return layout;
}

std::string_view StoredNode::id() const {
  const std::uint8_t* at = block_->bytes();
  return take_field(at);
}

std::optional<std::string_view> StoredNode::parent_id() const {
  if ((block_->flags & kHasParent) == 0) {
    return std::nullopt;
  }
  // The parent id, when present, is the first field after the numbers, so no full layout is
  // needed.
  const std::uint8_t* at = block_->fields();
  return take_field(at);
}

std::string_view StoredNode::type() const {
  return block_->type_code == kOtherType ? layout().type : kTypeNames[block_->type_code];
}

bool StoredNode::is_folder() const {
  return block_->type_code == kFolder;
}

bool StoredNode::is_note() const {
  return block_->type_code == kNote;
}

std::uint64_t StoredNode::size() const {
  return block_->number(0);
}

std::uint64_t StoredNode::chunk_size() const {
  return block_->number(1);
}

std::uint64_t StoredNode::chunk_count() const {
  return block_->number(2);
}

bool StoredNode::has_thumb() const {
  return (block_->flags & kHasThumb) != 0;
}

std::uint64_t StoredNode::seq() const {
  return block_->number(3);
}

std::optional<std::string_view> StoredNode::deleted_at() const {
  if ((block_->flags & kHasDeletedAt) == 0) {
    return std::nullopt;
  }
  return layout().deleted_at;
}

// The result points either into the block or into `scratch`, so it is valid only while this node
// keeps its block and the caller leaves `scratch` alone.
std::string_view StoredNode::meta(std::string& scratch) const {
  const std::string_view kept = layout().meta;
  if ((block_->flags & kMetaBytes) == 0) {
    return kept;
  }
  scratch.clear();
  append_base64(as_bytes(kept), scratch);
  return scratch;
}

std::string StoredNode::meta() const {
  std::string scratch;
  const std::string_view text = meta(scratch);
  // Equal addresses mean the text was encoded into `scratch`, which can then be moved out;
  // otherwise it lies in the block and must be copied.
  return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
}

std::optional<ByteView> StoredNode::meta_bytes() const {
  if ((block_->flags & kMetaBytes) == 0) {
    return std::nullopt;
  }
  // Given only when meta was decoded on the way in; text kept as it came has no byte form here.
  return as_bytes(layout().meta);
}

std::optional<std::string> StoredNode::wrapped_key() const {
  const Layout fields = layout();
  if (!fields.wrapped_key) {
    return std::nullopt;
  }
  if ((block_->flags & kWrappedKeyBytes) == 0) {
    return std::string(*fields.wrapped_key);
  }
  return encode_base64(as_bytes(*fields.wrapped_key));
}

Node StoredNode::to_node() const {
  const Layout fields = layout();
  Node node;
  node.id = std::string(fields.id);
  if (fields.parent_id) {
    node.parent_id = std::string(*fields.parent_id);
  }
  node.type = std::string(fields.type);
  // Taken through meta() and not from `fields`, where it may be raw bytes and not the Base64 text
  // that a Node carries. The wrapped key is treated likewise.
  node.meta = meta();
  node.wrapped_key = wrapped_key();
  node.size = size();
  node.chunk_size = chunk_size();
  node.chunk_count = chunk_count();
  node.has_thumb = has_thumb();
  node.seq = seq();
  if (fields.deleted_at) {
    node.deleted_at = std::string(*fields.deleted_at);
  }
  return node;
}

bool StoredNode::operator==(const StoredNode& other) const {
  if (block_ == other.block_) {
    return true;
  }
  if (block_ == nullptr || other.block_ == nullptr) {
    return false;
  }
  // The same fields always make the same bytes.
  const Block& a = *block_;
  const Block& b = *other.block_;
  // Compared first because the flags give the packed bytes their meaning, and has_thumb exists
  // only as a flag. The reference count is left out, as it is no part of the node.
  if (a.flags != b.flags || a.type_code != b.type_code) {
    return false;
  }
  const std::size_t a_bytes = static_cast<std::size_t>(layout().end - a.bytes());
  const std::size_t b_bytes = static_cast<std::size_t>(other.layout().end - b.bytes());
  return a_bytes == b_bytes && std::memcmp(a.bytes(), b.bytes(), a_bytes) == 0;
}

// The size requested for the block, header included. Copies that share a block each report all of
// it, so adding them up counts it more than once.
std::size_t StoredNode::footprint() const {
  return block_ == nullptr
             ? 0
             : sizeof(Block) + static_cast<std::size_t>(layout().end - block_->bytes());
}

}  // namespace vandu
