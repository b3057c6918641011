// One record of known fields read straight from parser events, without a JSON tree: each field
// goes to a slot of its own, by name in the object form (unknown keys skipped) or by position in
// the array form. Values of unknown keys and values of the wrong shape are skipped as they pass,
// still refusing a key given twice in any object, as parse_json_strict does. Once the value is
// complete, the record is opened and its fields taken with the record reader's texts
// (record_reader.h), so that a record reads the same whichever way it was parsed.
//
// Slots keep their storage from one record to the next, so reading many records of one kind in
// a row allocates only what the caller keeps.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/streamed_record.h"

namespace vandu {

class RecordSlotReader : public StreamedMemberReader {
 public:
  // `fields` in declaration order, which is also the order of the array form; at most 64.
  explicit RecordSlotReader(std::span<const std::string_view> fields);

  bool null() override;
  bool boolean(bool v) override;
  bool number_integer(number_integer_t v) override;
  bool number_unsigned(number_unsigned_t v) override;
  bool number_float(number_float_t v, const string_t& s) override;
  bool string(string_t& v) override;
  bool binary(binary_t& v) override;
  bool start_object(std::size_t n) override;
  bool key(string_t& k) override;
  bool end_object() override;
  bool start_array(std::size_t n) override;
  bool end_array() override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override;
  std::string refusal() const override { return refusal_; }

  // After a complete value: whether it is the record `record_name` ("struct Node") in object
  // form or in array form with exactly one value per field.
  [[nodiscard]] std::expected<void, std::string> open(std::string_view record_name) const;

  // The fields of an opened record by their index in `fields`, as RecordReader reads them.
  [[nodiscard]] std::expected<std::string, std::string> string_field(std::size_t field) const;
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string_field(
      std::size_t field) const;
  [[nodiscard]] std::expected<std::uint64_t, std::string> u64_field(std::size_t field) const;
  [[nodiscard]] std::expected<bool, std::string> boolean_field(std::size_t field) const;
  // A signed 64-bit integer, with the texts of an i64 member.
  [[nodiscard]] std::expected<std::int64_t, std::string> i64_field(std::size_t field) const;
  // Whether a value was given for the field (in array form: always).
  bool has_field(std::size_t field) const { return slots_[field].kind != Kind::Absent; }
  // After a complete value in array form: how many values it held; 0 in object form.
  std::size_t array_length() const { return record_kind_ == Kind::Sequence ? elements_ : 0; }
  bool is_array_form() const { return record_kind_ == Kind::Sequence; }

 private:
  enum class Kind : std::uint8_t {
    Absent,
    Null,
    Boolean,
    Signed,
    Unsigned,
    Float,
    String,
    Map,
    Sequence,
    Other
  };
  struct Slot {
    Kind kind = Kind::Absent;
    bool flag = false;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    std::string text;
  };
  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

  static std::string_view kind_name(Kind kind);

  // A value starts: the top of a new record, or the slot it fills (none when it is skipped).
  Slot* value_starts(Kind kind);
  void start_record(Kind kind);
  std::size_t field_index(std::string_view key);
  bool refuse_duplicate(std::string_view key);

  std::span<const std::string_view> fields_;
  std::vector<Slot> slots_;
  Kind record_kind_ = Kind::Absent;
  std::size_t depth_ = 0;           // open objects and arrays, the record's own included
  std::uint64_t seen_ = 0;          // known keys given so far, one bit per field
  std::size_t awaiting_ = kNoSlot;  // the slot the record's next value fills (object form)
  std::size_t next_field_ = 0;      // where the next key is looked for first
  std::size_t elements_ = 0;        // values so far (array form)
  std::set<std::string, std::less<>> unknown_keys_;              // the record's other keys so far
  std::vector<std::set<std::string, std::less<>>> nested_keys_;  // keys of open inner objects
  std::string refusal_;
};

}  // namespace vandu
