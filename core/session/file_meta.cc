/*
 * Opens the sealed fields of a node with the session's master key and reads what is inside.
 * Metadata goes from sealed text to plaintext to JSON, and file_meta_from_value then picks out the
 * keys it knows. node_meta takes a shorter way to the name through NameReader, which must agree
 * with that function on every input, so a change to how the name is read belongs in both. File
 * keys hold raw bytes, not JSON, and are checked only for their length.
 */
#include "core/session/file_meta.h"

#include <limits>

#include "core/crypto/sealed.h"

namespace vandu {
namespace {

// The JSON library counts unsigned numbers as integers too, so the first test has to exclude them.
// An unsigned value above 9223372036854775807 gives none, where a plain cast would turn it
// negative.
std::optional<std::int64_t> integer_value(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n);
    }
  }
  return std::nullopt;
}

// Reads the top-level "name" of metadata plaintext as file_meta_from_value would, without
// building the value: the last "name" key wins, and it names nothing unless it is a string.
class NameReader : public nlohmann::json_sax<Json> {
 public:
  std::string name;

  bool null() override { return value(nullptr); }
  bool boolean(bool) override { return value(nullptr); }
  bool number_integer(number_integer_t) override { return value(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return value(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return value(nullptr); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool string(string_t& v) override { return value(&v); }
  bool start_object(std::size_t) override {
    // Called before the depth grows, so that an object given as the name uses up name_next_. For
    // {"name": {"name": "x"}} the name is empty, and the inner key, at depth 2, is not taken.
    value(nullptr);
    if (depth_ == 0) {
      top_is_object_ = true;
    }
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value(nullptr);
    ++depth_;
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    name_next_ = depth_ == 1 && top_is_object_ && k == "name";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value starts; `text` is set when it is a string.
  bool value(string_t* text) {
    if (name_next_) {
      // A value that is not a string clears the name instead of leaving it, so {"name": "a",
      // "name": 5} gives an empty name, as the full parse does when the later key replaces the
      // earlier one.
      name = text != nullptr ? std::move(*text) : std::string();
      name_next_ = false;
    }
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool name_next_ = false;  // the next value is the top-level object's "name"
};

}  // namespace

FileMeta file_meta_from_value(const Json& value) {
  FileMeta meta;
  if (!value.is_object()) {
    return meta;
  }
  if (auto it = value.find("name"); it != value.end() && it->is_string()) {
    meta.name = it->get<std::string>();
  }
  if (auto it = value.find("mime"); it != value.end() && it->is_string()) {
    meta.mime = it->get<std::string>();
  }
  // A negative or fractional size fails this test and leaves the default 0.
  if (auto it = value.find("size"); it != value.end() && it->is_number_unsigned()) {
    meta.size = it->get<std::uint64_t>();
  }
  if (auto it = value.find("mtime"); it != value.end()) {
    meta.mtime = integer_value(*it).value_or(0);
  }
  // Unlike mtime, an unusable value here stays none and does not become 0, so a reader can tell it
  // from a stored 0.
  if (auto it = value.find("taken"); it != value.end()) {
    meta.taken = integer_value(*it);
  }
  return meta;
}

[[nodiscard]] std::expected<FileMeta, SessionError> decrypt_node_meta(const ApiSession& session,
                                                                      std::string_view meta) {
  auto plain = open_b64(session.master_key(), meta);
  if (!plain) {
    return std::unexpected(SessionError::from_crypto(std::move(plain.error())));
  }
  auto value = parse_json(to_string(*plain));
  if (!value) {
    return std::unexpected(SessionError::from_crypto(CryptoError::bad_meta(value.error())));
  }
  return file_meta_from_value(*value);
}

[[nodiscard]] std::expected<std::string, SessionError> node_meta(const ApiSession& session,
                                                                 std::string_view meta) {
  auto plain = open_b64(session.master_key(), meta);
  if (!plain) {
    return std::unexpected(SessionError::from_crypto(std::move(plain.error())));
  }
  const std::string text = to_string(*plain);
  NameReader reader;
  bool parsed = false;
  try {
    // The last two arguments refuse text after the value and refuse comments. A syntax error
    // reaches parse_error, which returns false, and so ends up in the same branch as an exception.
    parsed = Json::sax_parse(text, &reader, Json::input_format_t::json, true, false);
  } catch (const Json::exception&) {
    parsed = false;
  }
  if (!parsed) {
    // The full parse refuses the same text and gives the error its text.
    auto value = parse_json(text);
    if (!value) {
      return std::unexpected(SessionError::from_crypto(CryptoError::bad_meta(value.error())));
    }
    // Should the full parse accept what the event parse did not, its value decides the name.
    return file_meta_from_value(*value).name;
  }
  return std::move(reader.name);
}

[[nodiscard]] std::expected<Key32, SessionError> unwrap_file_key(const ApiSession& session,
                                                                 const Node& node) {
  if (!node.wrapped_key) {
    return std::unexpected(
        SessionError::from_crypto(CryptoError::bad_meta("file node has no wrapped_key")));
  }
  auto opened = open_b64(session.master_key(), *node.wrapped_key);
  if (!opened) {
    return std::unexpected(SessionError::from_crypto(std::move(opened.error())));
  }
  SecretBytes key(std::move(*opened));
  // The length is checked before Key32 is built from the bytes, so plaintext of 31 or 33 bytes
  // becomes an error that carries its length.
  if (key.size() != Key32::kSize) {
    return std::unexpected(SessionError::from_crypto(CryptoError::invalid_key_length(key.size())));
  }
  return Key32(key.view());
}

}  // namespace vandu
