// The error value of one exchange over the service's socket, as the window and the service's own
// client see it. The kind tells a caller what to do (start the service, give up, report); the
// text is the system's wording for the log and the screen.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.h"

namespace vandu {

// What a client makes of an exchange that ran out of time: the service is there (something
// listens on its socket) but gave no whole reply in time. Never the text of a service that is
// not running, which the window takes as the service having quit.
inline constexpr std::string_view kServiceDidNotAnswer =
    "the Vandu background service did not answer";

struct PipeError {
  enum class Kind {
    BadName,      // the pipe name cannot name a socket: "invalid named pipe path: {}"
    NotRunning,   // nobody listens on the socket (it is missing or refuses connections)
    ForeignPeer,  // the socket's listener runs as another user
    Unreachable,  // the socket cannot be reached for another reason (the runtime folder, access)
    Io,           // reading or writing failed, or the stream ended before a reply
    NoAnswer,     // the exchange's time ran out: connecting, writing or reading took too long
    BadReply,     // the reply is not valid UTF-8, too long or not a reply
  };

  Kind kind = Kind::Io;
  std::string message;

  static PipeError of(Kind kind, std::string message) { return {kind, std::move(message)}; }
  static PipeError os(Kind kind, const platform::OsError& error) { return {kind, error.text()}; }

  const std::string& text() const { return message; }
};

}  // namespace vandu
