// Strict reading of the API's records: the texts of each fault, the array form, the lenient
// optional keys, and the compact writer's key order.
#include <gtest/gtest.h>

#include <ostream>

#include "core/api/node.h"
#include "core/json/json.h"
#include "core/session/sign_in.h"

namespace vandu {
namespace {

// The valid record that the failing cases below alter by text replacement, so their search strings
// must match its spelling exactly. It leaves out wrapped_key and deleted_at and carries one
// unknown key.
constexpr const char* kNode =
    R"({"id":"n1","parent_id":null,"type":"file","meta":"bWV0YQ==","size":128,)"
    R"("chunk_size":8388608,"chunk_count":1,"has_thumb":false,"seq":7,"extra":{"x":[1,2]}})";

// A null parent_id and an absent wrapped_key both read as an empty optional, and the unknown key
// "extra" is ignored.
TEST(NodeRecord, ReadsObjectWithNullParentNoKeyAndExtraKey) {
  auto node = read_node(kNode);
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(node->id, "n1");
  EXPECT_FALSE(node->parent_id);
  EXPECT_FALSE(node->wrapped_key);
  EXPECT_FALSE(node->deleted_at);
  EXPECT_EQ(node->size, 128u);
  EXPECT_EQ(node->chunk_size, 8388608u);
  EXPECT_EQ(node->seq, 7u);
}

TEST(NodeRecord, ArrayFormIsPositionalAndRoundTripsThroughTheWriter) {
  Node original = *read_node(kNode);
  original.parent_id = "p";
  original.deleted_at = "2026-01-01";
  const std::string written = to_compact_text(node_to_json(original));
  // The first 30 characters are enough to pin the order in which the writer puts id, parent_id and
  // type.
  EXPECT_EQ(written.substr(0, 30), R"({"id":"n1","parent_id":"p","ty)");
  EXPECT_EQ(*read_node(written), original);

  // The array form has no keys, so position decides: has_thumb is the ninth of the 11 elements and
  // seq the tenth.
  auto array = read_node(R"(["n2","p","folder","bQ==",null,0,0,0,true,3,null])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->id, "n2");
  EXPECT_EQ(array->parent_id, "p");
  EXPECT_TRUE(array->has_thumb);
  EXPECT_EQ(array->seq, 3u);
}

struct BadNodeCase {
  const char* name;
  std::string text;
  std::string error;
};

// A case by its name where a test's parameter is shown (the test list, a failure).
void PrintTo(const BadNodeCase& c, std::ostream* out) {
  *out << c.name;
}

class BadNode : public testing::TestWithParam<BadNodeCase> {};

TEST_P(BadNode, FailsWithTheReadersText) {
  auto node = read_node(GetParam().text);
  ASSERT_FALSE(node);
  EXPECT_EQ(node.error(), GetParam().error);
}

// Changes the first occurrence in its own copy of the text. The search string has to occur:
// otherwise find returns npos and std::string::replace throws out_of_range.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// "Invalid value" marks the right type out of range, such as -1, while "invalid type" marks
// another type. 18446744073709551616 is 2^64, one more than 64 bits hold, so it is read as
// floating point and reported that way. The case names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadNode,
    testing::Values(
        BadNodeCase{"missing_seq", replace(kNode, R"(,"seq":7)", ""), "missing field `seq`"},
        BadNodeCase{"negative_size", replace(kNode, R"("size":128)", R"("size":-1)"),
                    "invalid value: negative integer, expected u64 for key `size`"},
        BadNodeCase{"fractional_size", replace(kNode, R"("size":128)", R"("size":1.5)"),
                    "invalid type: floating point, expected u64 for key `size`"},
        BadNodeCase{"size_as_string", replace(kNode, R"("size":128)", R"("size":"128")"),
                    "invalid type: string, expected u64 for key `size`"},
        BadNodeCase{"size_beyond_64_bits",
                    replace(kNode, R"("size":128)", R"("size":18446744073709551616)"),
                    "invalid type: floating point, expected u64 for key `size`"},
        BadNodeCase{"thumb_not_bool", replace(kNode, R"("has_thumb":false)", R"("has_thumb":0)"),
                    "invalid type: integer, expected a boolean for key `has_thumb`"},
        BadNodeCase{"parent_wrong_type", replace(kNode, R"("parent_id":null)", R"("parent_id":5)"),
                    "invalid type: integer, expected a string or null for key `parent_id`"},
        BadNodeCase{"duplicate_key", replace(kNode, R"("seq":7)", R"("seq":7,"seq":8)"),
                    "duplicate field `seq`"},
        BadNodeCase{"string_record", R"("n1")", "invalid type: string, expected struct Node"},
        BadNodeCase{"short_array", R"(["n2","p","folder"])", "fewer elements in array"},
        BadNodeCase{"long_array", R"(["n2","p","folder","bQ==",null,0,0,0,true,3,null,1])",
                    "invalid length 12, expected struct Node with 11 elements"},
        BadNodeCase{"not_json", "{\"id\":", "EOF while parsing a value at line 1 column 6"}),
    [](const auto& info) { return std::string(info.param.name); });

// The unquoted word is the fault here, yet the error may give only its position, so that a token
// in a broken reply does not end up in a message.
TEST(StrictJson, ErrorsNeverQuoteTheValue) {
  auto bad = parse_json_strict("{\"token\": secret-value}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find("secret"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("line 1 column"), std::string::npos) << bad.error();

  // The repeated key sits in an inner object, so the check has to cover nested levels as well.
  auto dup = parse_json_strict(R"({"a":{"k":1,"k":2}})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `k`");
  // The lenient parser keeps the last value.
  EXPECT_EQ((*parse_json(R"({"k":1,"k":2})"))["k"], 2);
}

TEST(StrictJson, TextAfterTheValueIsTrailingCharacters) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Lines and columns count from 1, and a newline starts the columns again: the 1 after two spaces
  // on the second line is at column 3. For text that breaks off, the column is that of the last
  // character, 6 for the six characters of the fourth case.
  const Case cases[] = {
      {"{}x", "trailing characters at line 1 column 3"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\"a\"\n  1", "trailing characters at line 2 column 3"},
      {"{\"a\":1", "EOF while parsing a value at line 1 column 6"},
      {"{\"a\" 1}", "syntax error at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json_strict(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
  // Whitespace after the value, line ends included, is not trailing text.
  EXPECT_TRUE(parse_json_strict("{} \r\n\t"));
}

TEST(AuthRecords, IterationsAreRequiredEvenForArgon2AndMustFit32Bits) {
  auto missing = auth_params_from_value(*parse_json(R"({"kdf":"argon2id-v1","salt":"AA=="})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `iters`");

  auto too_big = auth_params_from_value(
      *parse_json(R"({"kdf":"pbkdf2-sha256","salt":"AA==","iters":4294967296})"));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "invalid value: integer, expected u32 for key `iters`");

  auto wrong = login_result_from_value(*parse_json(R"({"token":1,"wrapped_master":"x"})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: integer, expected a string for key `token`");
  // An empty array is taken as the positional form with too few elements, whereas a boolean is
  // neither form and is refused by its type.
  EXPECT_EQ(login_result_from_value(*parse_json("[]")).error(), "fewer elements in array");
  EXPECT_EQ(login_result_from_value(*parse_json("true")).error(),
            "invalid type: boolean, expected struct LoginResult");
}

// The extra "index" key does no harm, but leaving out auth is an error rather than a default of
// false.
TEST(UploadTargetRecord, NeedsUrlAndAuthAndIgnoresOtherKeys) {
  auto target = upload_target_from_value(*parse_json(R"({"url":"/x","auth":true,"index":3})"));
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(*target, (UploadTarget{"/x", true}));
  EXPECT_EQ(upload_target_from_value(*parse_json(R"({"url":"/x"})")).error(),
            "missing field `auth`");
}

}  // namespace
}  // namespace vandu
