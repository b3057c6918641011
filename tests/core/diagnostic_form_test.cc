/*
 * Checks how error values are turned into diagnostic text. Each error type is converted by
 * diagnostic_of into a Diagnostic, which diagnostic_text then writes either on one line or, with a
 * second argument of true, indented over several. Errors wrapped in other errors appear as nested
 * names.
 */
#include "core/errors/diagnostic_form.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vandu {
namespace {

TEST(DiagnosticForm, CompactFormOfEveryShape) {
  struct Case {
    Diagnostic value;
    const char* text;
  };
  // The raw strings hold the escapes as they must appear in the output: a real newline becomes a
  // backslash and an n. Control character 1 has no short escape, so it is written as its
  // hexadecimal code in braces.
  const Case cases[] = {
      {diagnostic_of(SessionError::of(SessionError::Kind::Cancelled)), "Cancelled"},
      {diagnostic_of(ApiError::transport("timed \"out\"\n")), R"(Transport("timed \"out\"\n"))"},
      {diagnostic_of(ApiError::server(404, "not_found", "no such node")),
       R"(Server { status: 404, code: "not_found", message: "no such node" })"},
      {diagnostic_of(CryptoError::invalid_key_length(31)), "InvalidKeyLength(31)"},
      {diagnostic_of(CryptoError::too_short()), "TooShort"},
      {diagnostic_of(SyncError::from_session(SessionError::from_api(ApiError::bad_shape("x")))),
       R"(Session(Api(BadShape("x"))))"},
      {diagnostic_of(SyncError::from_io(platform::OsError::refusal(ENOENT, "gone\ttoday"))),
       R"(Io(Os { code: 2, message: "gone\ttoday" }))"},
      {diagnostic_of(SyncError::state("a\\b")), R"(State("a\\b"))"},
      {diagnostic_of(SessionError::unsupported_kdf("scrypt")), R"(UnsupportedKdf("scrypt"))"},
      {Diagnostic::quoted(std::string("\x01", 1)), R"("\u{1}")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagnostic_text(c.value), c.text);
  }
}

TEST(DiagnosticForm, MultiLineFormIndentsEveryCarriedValue) {
  const Diagnostic value =
      diagnostic_of(SyncError::from_api(ApiError::server(503, "busy", "later")));
  // Each level indents by four spaces and each carried value ends with a comma, even the last one.
  EXPECT_EQ(diagnostic_text(value, true),
            "Api(\n"
            "    Server {\n"
            "        status: 503,\n"
            "        code: \"busy\",\n"
            "        message: \"later\",\n"
            "    },\n"
            ")");
  // With nothing carried there is nothing to break, so both forms are the same.
  EXPECT_EQ(diagnostic_text(diagnostic_of(CryptoError::open_failed()), true), "OpenFailed");
}

}  // namespace
}  // namespace vandu
