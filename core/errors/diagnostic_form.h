// The structural form of the library's error values, for developers rather than users: the
// variant's name, then what it carries, in parentheses for a single value or in braces with
// field names, texts quoted with their special characters escaped. The compact form is one
// line; the multi-line form puts every carried value on its own line, indented by four blanks
// and followed by a comma.
//
//   Api(Server { status: 404, code: "not_found", message: "no such node" })
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/api_error.h"
#include "core/crypto/crypto_error.h"
#include "core/session/session_error.h"
#include "core/sync_engine/sync_error.h"
#include "platform/os_error.h"

namespace vandu {

struct DiagnosticField;

// One value of the form: a name with positional or named values, or a leaf text.
struct Diagnostic {
  std::string name;  // a variant's name, or a leaf's finished text ("42", "\"text\"")
  std::vector<Diagnostic> values;
  std::vector<DiagnosticField> fields;

  static Diagnostic leaf(std::string text);
  static Diagnostic quoted(std::string_view text);
  static Diagnostic number(std::uint64_t value);
};

// One named value.
struct DiagnosticField {
  std::string name;
  Diagnostic value;
};

inline Diagnostic Diagnostic::leaf(std::string text) {
  return Diagnostic{std::move(text), {}, {}};
}
inline Diagnostic Diagnostic::number(std::uint64_t value) {
  return leaf(std::to_string(value));
}

std::string diagnostic_text(const Diagnostic& value, bool multi_line = false);

Diagnostic diagnostic_of(const platform::OsError& error);
Diagnostic diagnostic_of(const ApiError& error);
Diagnostic diagnostic_of(const CryptoError& error);
Diagnostic diagnostic_of(const SessionError& error);
Diagnostic diagnostic_of(const SyncError& error);

}  // namespace vandu
