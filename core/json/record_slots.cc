/*
 * Collects the fields of one record straight from parser events, without building a value tree.
 * `depth_` steers it: a value starting at depth 0 begins a new record, values at depth 1 go to the
 * slot of their field, and anything deeper is only checked for repeated keys. Once the record has
 * ended, `open` judges its shape and the field getters read the slots by index. The slots are
 * reused, so fields must be read before the next record starts.
 */
#include "core/json/record_slots.h"

#include <fmt/format.h>

#include <limits>

#include "core/json/record_reader.h"

namespace vandu {

RecordSlotReader::RecordSlotReader(std::span<const std::string_view> fields)
    : fields_(fields), slots_(fields.size()) {}

// Uses the same words as `json_kind_name`, so that both ways of reading a record word their type
// faults alike.
std::string_view RecordSlotReader::kind_name(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "boolean";
    case Kind::Signed:
    case Kind::Unsigned:
      return "integer";
    case Kind::Float:
      return "floating point";
    case Kind::String:
      return "string";
    case Kind::Map:
      return "map";
    case Kind::Sequence:
      return "sequence";
    default:
      return "value";
  }
}

// Only the kinds are reset. Old texts and numbers stay in the slots, which lets strings reuse
// their capacity, so a getter must check the kind before it touches a value.
void RecordSlotReader::start_record(Kind kind) {
  for (Slot& slot : slots_) {
    slot.kind = Kind::Absent;
  }
  record_kind_ = kind;
  seen_ = 0;
  awaiting_ = kNoSlot;
  next_field_ = 0;
  elements_ = 0;
  unknown_keys_.clear();
  nested_keys_.clear();
}

// Returns the slot to fill, or null when the value is not a known field of the record. Containers
// call this before they raise `depth_`, so an object or array counts as a value of the level it
// sits in.
RecordSlotReader::Slot* RecordSlotReader::value_starts(Kind kind) {
  if (depth_ == 0) {
    start_record(kind);
    return nullptr;
  }
  if (depth_ != 1) {
    return nullptr;
  }
  std::size_t index = kNoSlot;
  if (record_kind_ == Kind::Sequence) {
    // Counts elements beyond the last field too, so that `open` can report the true length: 5
    // elements for 3 fields fill slots 0 to 2 and leave `elements_` at 5.
    index = elements_++;
  } else {
    index = std::exchange(awaiting_, kNoSlot);
  }
  // Drops surplus array elements and the values of unknown keys; the latter relies on `kNoSlot`
  // being no smaller than the number of slots.
  if (index >= slots_.size()) {
    return nullptr;
  }
  Slot& slot = slots_[index];
  slot.kind = kind;
  return &slot;
}

bool RecordSlotReader::null() {
  value_starts(Kind::Null);
  return true;
}

bool RecordSlotReader::boolean(bool v) {
  if (Slot* slot = value_starts(Kind::Boolean)) {
    slot->flag = v;
  }
  return true;
}

bool RecordSlotReader::number_integer(number_integer_t v) {
  if (Slot* slot = value_starts(Kind::Signed)) {
    slot->signed_value = v;
  }
  return true;
}

bool RecordSlotReader::number_unsigned(number_unsigned_t v) {
  if (Slot* slot = value_starts(Kind::Unsigned)) {
    slot->unsigned_value = v;
  }
  return true;
}

// Only the kind is kept, enough for a getter to name it in a type fault.
bool RecordSlotReader::number_float(number_float_t, const string_t&) {
  value_starts(Kind::Float);
  return true;
}

bool RecordSlotReader::string(string_t& v) {
  if (Slot* slot = value_starts(Kind::String)) {
    slot->text.assign(v);
  }
  return true;
}

bool RecordSlotReader::binary(binary_t&) {
  value_starts(Kind::Other);
  return true;
}

bool RecordSlotReader::start_object(std::size_t) {
  value_starts(Kind::Map);
  // The record's own keys are tracked by `seen_` and `unknown_keys_`, so only objects inside it
  // get a key set. In {"a":{"b":1}} the inner object adds one, and "b" is checked against it at
  // depth 2.
  if (depth_ > 0) {
    nested_keys_.emplace_back();
  }
  ++depth_;
  return true;
}

bool RecordSlotReader::end_object() {
  --depth_;
  // Tested after the decrement to mirror `start_object`: at 0 the record itself has ended, and it
  // never added a set.
  if (depth_ > 0) {
    nested_keys_.pop_back();
  }
  return true;
}

bool RecordSlotReader::start_array(std::size_t) {
  value_starts(Kind::Sequence);
  ++depth_;
  return true;
}

bool RecordSlotReader::end_array() {
  --depth_;
  return true;
}

// `StreamingBuilder` notes syntax errors itself and does not forward them here.
bool RecordSlotReader::parse_error(std::size_t, const std::string&,
                                   const nlohmann::detail::exception&) {
  return false;
}

std::size_t RecordSlotReader::field_index(std::string_view key) {
  // Records are mostly written in declaration order: the field after the last one found is
  // tried first.
  if (next_field_ < fields_.size() && fields_[next_field_] == key) {
    return next_field_++;
  }
  // A match moves the guess along with it. For fields a, b, c and keys b, c, a: b is found by
  // search, c by the guess, and a by search again.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == key) {
      next_field_ = i + 1;
      return i;
    }
  }
  return kNoSlot;
}

// Returns false so that `key` can end on it directly; the false result stops the parser.
bool RecordSlotReader::refuse_duplicate(std::string_view key) {
  refusal_ = fmt::format("duplicate field `{}`", key);
  return false;
}

bool RecordSlotReader::key(string_t& k) {
  if (depth_ > 1) {
    return nested_keys_.back().insert(k).second || refuse_duplicate(k);
  }
  const std::size_t index = field_index(k);
  if (index == kNoSlot) {
    awaiting_ = kNoSlot;
    // Unknown keys are skipped, yet one given twice is still refused.
    return unknown_keys_.insert(k).second || refuse_duplicate(k);
  }
  // One bit stands for each field, so a field index must stay below 64 for the shift to be
  // defined.
  const std::uint64_t bit = std::uint64_t{1} << index;
  if ((seen_ & bit) != 0) {
    return refuse_duplicate(k);
  }
  seen_ |= bit;
  awaiting_ = index;
  return true;
}

// To be asked before the getters: on success in array form each slot has been filled, while in
// object form some may still be absent.
[[nodiscard]] std::expected<void, std::string> RecordSlotReader::open(
    std::string_view record_name) const {
  if (record_kind_ == Kind::Map) {
    return {};
  }
  if (record_kind_ == Kind::Sequence) {
    if (elements_ != fields_.size()) {
      return std::unexpected(array_length_text(elements_, record_name, fields_.size()));
    }
    return {};
  }
  return std::unexpected(invalid_kind_text(kind_name(record_kind_), record_name));
}

// The index is not checked here and must be a position in the field list. The text is copied out,
// so it survives reuse of the slot.
[[nodiscard]] std::expected<std::string, std::string> RecordSlotReader::string_field(
    std::size_t field) const {
  const Slot& slot = slots_[field];
  if (slot.kind == Kind::Absent) {
    return std::unexpected(missing_field_text(fields_[field]));
  }
  if (slot.kind != Kind::String) {
    return std::unexpected(invalid_kind_text(kind_name(slot.kind), "a string", fields_[field]));
  }
  return slot.text;
}

[[nodiscard]] std::expected<std::optional<std::string>, std::string>
RecordSlotReader::optional_string_field(std::size_t field) const {
  const Slot& slot = slots_[field];
  if (slot.kind == Kind::Absent || slot.kind == Kind::Null) {
    return std::optional<std::string>();
  }
  if (slot.kind != Kind::String) {
    return std::unexpected(
        invalid_kind_text(kind_name(slot.kind), "a string or null", fields_[field]));
  }
  return std::optional<std::string>(slot.text);
}

[[nodiscard]] std::expected<std::uint64_t, std::string> RecordSlotReader::u64_field(
    std::size_t field) const {
  const Slot& slot = slots_[field];
  switch (slot.kind) {
    case Kind::Absent:
      return std::unexpected(missing_field_text(fields_[field]));
    case Kind::Unsigned:
      return slot.unsigned_value;
    // A signed event can still carry a non-negative number, which is accepted.
    case Kind::Signed:
      if (slot.signed_value < 0) {
        return std::unexpected(invalid_integer_text(true, "u64", fields_[field]));
      }
      return static_cast<std::uint64_t>(slot.signed_value);
    default:
      return std::unexpected(invalid_kind_text(kind_name(slot.kind), "u64", fields_[field]));
  }
}

[[nodiscard]] std::expected<bool, std::string> RecordSlotReader::boolean_field(
    std::size_t field) const {
  const Slot& slot = slots_[field];
  if (slot.kind == Kind::Absent) {
    return std::unexpected(missing_field_text(fields_[field]));
  }
  if (slot.kind != Kind::Boolean) {
    return std::unexpected(invalid_kind_text(kind_name(slot.kind), "a boolean", fields_[field]));
  }
  return slot.flag;
}

[[nodiscard]] std::expected<std::int64_t, std::string> RecordSlotReader::i64_field(
    std::size_t field) const {
  const Slot& slot = slots_[field];
  switch (slot.kind) {
    case Kind::Absent:
      return std::unexpected(missing_field_text(fields_[field]));
    case Kind::Signed:
      return slot.signed_value;
    case Kind::Unsigned:
      // The parser reports non-negative integers as unsigned, so ordinary positive values come
      // this way: 9223372036854775807 passes and 9223372036854775808 is refused instead of
      // wrapping to a negative number.
      if (slot.unsigned_value >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(
            fmt::format("invalid value: integer, expected i64 for key `{}`", fields_[field]));
      }
      return static_cast<std::int64_t>(slot.unsigned_value);
    default:
      return std::unexpected(invalid_kind_text(kind_name(slot.kind), "i64", fields_[field]));
  }
}

}  // namespace vandu
