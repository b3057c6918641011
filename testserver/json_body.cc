/*
 * Typed access to the fields of a request body: read_object yields the object, and the readers
 * look a key up in it and return either the value or a finished 400 reply. They share one lookup
 * that treats null like a missing key, so the required and optional forms differ only in what
 * absence means. Nothing is converted between types: a number in quotes is refused, not parsed.
 */
#include "testserver/json_body.h"

#include <fmt/format.h>

#include "core/crypto/secret.h"
#include "platform/try.h"

namespace vandu::testserver {
namespace {

// The value under `key`, or null when the key is absent.
const Json* find_field(const Json& object, std::string_view key) {
  // The pointer returned refers into `object`, so it holds only while that object lives and is not
  // changed.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

Reply wrong_type(std::string_view key, std::string_view expected) {
  return bad_request(fmt::format("`{}` must be {}", key, expected));
}

}  // namespace

[[nodiscard]] std::expected<Json, Reply> read_object(std::string_view body) {
  if (body.empty()) {
    // Lets a control whose fields are all optional be called without a body; one with a required
    // field then reports that field as missing.
    return Json::object();
  }
  // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
  // before the type is.
  Json value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return std::unexpected(bad_request("the request body is not valid JSON"));
  }
  if (!value.is_object()) {
    return std::unexpected(bad_request("the request body must be a JSON object"));
  }
  return value;
}

[[nodiscard]] std::expected<std::string, Reply> required_string(const Json& object,
                                                                std::string_view key) {
  const Json* value = find_field(object, key);
  if (value == nullptr) {
    return std::unexpected(bad_request(fmt::format("missing field `{}`", key)));
  }
  if (!value->is_string()) {
    return std::unexpected(wrong_type(key, "a string"));
  }
  return value->get<std::string>();
}

[[nodiscard]] std::expected<std::uint64_t, Reply> required_unsigned(const Json& object,
                                                                    std::string_view key) {
  // The type check is left to the optional form, so a wrong type keeps its own message and only an
  // absent or null key is called missing.
  VANDU_TRY(std::optional<std::uint64_t> value, optional_unsigned(object, key));
  if (!value) {
    return std::unexpected(bad_request(fmt::format("missing field `{}`", key)));
  }
  return *value;
}

[[nodiscard]] std::expected<std::vector<std::string>, Reply> required_string_array(
    const Json& object, std::string_view key) {
  const Json* value = find_field(object, key);
  if (value == nullptr) {
    return std::unexpected(bad_request(fmt::format("missing field `{}`", key)));
  }
  if (!value->is_array()) {
    return std::unexpected(wrong_type(key, "an array of strings"));
  }
  std::vector<std::string> out;
  // One element of another type, null included, refuses the whole array. An empty array is
  // accepted and gives an empty vector.
  for (const Json& element : *value) {
    if (!element.is_string()) {
      return std::unexpected(wrong_type(key, "an array of strings"));
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

[[nodiscard]] std::expected<std::optional<std::string>, Reply> optional_string(
    const Json& object, std::string_view key) {
  const Json* value = find_field(object, key);
  if (value == nullptr) {
    // Success with nothing in it, as opposed to an error: the caller can tell "not given" from
    // "given as an empty string".
    return std::optional<std::string>();
  }
  if (!value->is_string()) {
    return std::unexpected(wrong_type(key, "a string"));
  }
  return value->get<std::string>();
}

[[nodiscard]] std::expected<std::optional<std::uint64_t>, Reply> optional_unsigned(
    const Json& object, std::string_view key) {
  const Json* value = find_field(object, key);
  if (value == nullptr) {
    return std::optional<std::uint64_t>();
  }
  // The parser marks an integer as unsigned when it has no minus sign, so 5 passes while -5 and
  // 5.0 are refused.
  if (!value->is_number_unsigned()) {
    return std::unexpected(wrong_type(key, "a non-negative integer"));
  }
  return value->get<std::uint64_t>();
}

[[nodiscard]] std::expected<std::optional<std::int64_t>, Reply> optional_integer(
    const Json& object, std::string_view key) {
  const Json* value = find_field(object, key);
  if (value == nullptr) {
    return std::optional<std::int64_t>();
  }
  // Has to come before the general integer test, which is true for unsigned values as well.
  // 9223372036854775807 passes; one more is refused here, where a plain conversion would have made
  // it negative.
  if (value->is_number_unsigned()) {
    if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected(wrong_type(key, "an integer in range"));
    }
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  if (!value->is_number_integer()) {
    return std::unexpected(wrong_type(key, "an integer"));
  }
  return value->get<std::int64_t>();
}

[[nodiscard]] std::expected<std::optional<bool>, Reply> optional_bool(const Json& object,
                                                                      std::string_view key) {
  const Json* value = find_field(object, key);
  if (value == nullptr) {
    return std::optional<bool>();
  }
  // Strict, so 0, 1 and "true" are refused.
  if (!value->is_boolean()) {
    return std::unexpected(wrong_type(key, "a boolean"));
  }
  return value->get<bool>();
}

void wipe_string_field(Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) {
    // get_ref reaches the string inside the object; get would return a copy, and wiping that would
    // leave the original in place. A missing key or another type is left alone, so callers can
    // wipe before they validate.
    wipe(it->get_ref<std::string&>());
  }
}

}  // namespace vandu::testserver
