/*
 * Converts error values into trees of Diagnostic nodes and prints such a tree as text. The
 * diagnostic_of overloads choose a node name from the error's kind and call each other for wrapped
 * errors, so a sync error can hold a session error, which can hold an API or crypto error. Text
 * payloads pass through Diagnostic::quoted while the tree is built, because render later copies
 * names out unchanged. diagnostic_text then walks the finished tree, on one line or indented.
 */
#include "core/errors/diagnostic_form.h"

#include <fmt/format.h>

namespace vandu {
namespace {

// Appends to out and recurses once per child with depth + 1. If a node has both fields and values,
// the fields win and the values are not printed.
void render(const Diagnostic& value, bool multi_line, int depth, std::string& out) {
  out += value.name;
  if (value.values.empty() && value.fields.empty()) {
    return;
  }
  const bool named = !value.fields.empty();
  // Children sit one step deeper than the closing bracket: at depth 1 they get 8 spaces and the
  // bracket gets 4.
  const std::string indent(static_cast<std::size_t>(depth + 1) * 4, ' ');
  const std::string closing_indent(static_cast<std::size_t>(depth) * 4, ' ');
  out += named ? " {" : "(";
  const std::size_t count = named ? value.fields.size() : value.values.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (multi_line) {
      out += "\n" + indent;
    } else {
      // Named nodes pad inside the braces and positional ones do not, giving Os { code: 2,
      // message: "x" } but Base64("x").
      out += i == 0 ? (named ? " " : "") : ", ";
    }
    if (named) {
      out += value.fields[i].name + ": ";
      render(value.fields[i].value, multi_line, depth + 1, out);
    } else {
      render(value.values[i], multi_line, depth + 1, out);
    }
    // In the multi-line form the last entry also gets a comma.
    if (multi_line) {
      out += ",";
    }
  }
  if (multi_line) {
    out += "\n" + closing_indent;
  } else if (named) {
    out += " ";
  }
  out += named ? "}" : ")";
}

// Also the starting point for nodes whose fields are appended afterwards, such as Os and Server.
Diagnostic variant(std::string name) {
  return Diagnostic{std::move(name), {}, {}};
}

Diagnostic variant(std::string name, Diagnostic carried) {
  return Diagnostic{std::move(name), {std::move(carried)}, {}};
}

}  // namespace

Diagnostic Diagnostic::quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the < 0x20 test below;
    // as unsigned values they are copied through, which keeps UTF-8 text intact.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", byte);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return leaf(std::move(out));
}

std::string diagnostic_text(const Diagnostic& value, bool multi_line) {
  std::string out;
  render(value, multi_line, 0, out);
  return out;
}

Diagnostic diagnostic_of(const platform::OsError& error) {
  Diagnostic os = variant("Os");
  os.fields.emplace_back("code", Diagnostic::leaf(std::to_string(error.code)));
  os.fields.emplace_back("message", Diagnostic::quoted(error.text()));
  return os;
}

Diagnostic diagnostic_of(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Transport:
      return variant("Transport", Diagnostic::quoted(error.text));
    case ApiError::Kind::Server: {
      Diagnostic server = variant("Server");
      server.fields.emplace_back("status", Diagnostic::number(error.status));
      server.fields.emplace_back("code", Diagnostic::quoted(error.code));
      server.fields.emplace_back("message", Diagnostic::quoted(error.message));
      return server;
    }
    case ApiError::Kind::BadShape:
      return variant("BadShape", Diagnostic::quoted(error.text));
  }
  // Reached only when kind matches no case above.
  return variant("Transport", Diagnostic::quoted(error.text));
}

Diagnostic diagnostic_of(const CryptoError& error) {
  switch (error.kind) {
    case CryptoError::Kind::TooShort:
      return variant("TooShort");
    case CryptoError::Kind::OpenFailed:
      return variant("OpenFailed");
    case CryptoError::Kind::Base64:
      return variant("Base64", Diagnostic::quoted(error.detail));
    case CryptoError::Kind::Argon2:
      return variant("Argon2", Diagnostic::quoted(error.detail));
    case CryptoError::Kind::InvalidKeyLength:
      return variant("InvalidKeyLength", Diagnostic::number(error.length));
    case CryptoError::Kind::BadMeta:
      return variant("BadMeta", Diagnostic::quoted(error.detail));
  }
  return variant("OpenFailed");
}

Diagnostic diagnostic_of(const SessionError& error) {
  switch (error.kind) {
    case SessionError::Kind::Api:
      return variant("Api", diagnostic_of(error.api));
    case SessionError::Kind::Crypto:
      return variant("Crypto", diagnostic_of(error.crypto));
    case SessionError::Kind::TotpRequired:
      return variant("TotpRequired");
    case SessionError::Kind::BadTotp:
      return variant("BadTotp");
    case SessionError::Kind::UnsupportedKdf:
      return variant("UnsupportedKdf", Diagnostic::quoted(error.kdf));
    case SessionError::Kind::Io:
      return variant("Io", diagnostic_of(error.io));
    case SessionError::Kind::Cancelled:
      return variant("Cancelled");
  }
  return variant("Cancelled");
}

// Wrapping nests the output: a transport failure inside a session error prints as
// Session(Api(Transport("x"))), and in the multi-line form "x" is indented by 12 spaces.
Diagnostic diagnostic_of(const SyncError& error) {
  switch (error.kind) {
    case SyncError::Kind::Session:
      return variant("Session", diagnostic_of(error.session));
    case SyncError::Kind::Api:
      return variant("Api", diagnostic_of(error.api));
    case SyncError::Kind::Io:
      return variant("Io", diagnostic_of(error.io));
    case SyncError::Kind::State:
      return variant("State", Diagnostic::quoted(error.text));
    case SyncError::Kind::DiskFull:
      return variant("DiskFull", Diagnostic::quoted(error.text));
  }
  return variant("State", Diagnostic::quoted(error.text));
}

}  // namespace vandu
