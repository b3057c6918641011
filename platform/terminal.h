// The hidden prompt of the console: asks for a secret on the controlling terminal itself
// (/dev/tty), not on the standard streams, so that a password can be typed while standard
// input and output are redirected, and is never echoed.
//
// Echo stays off only while the line is read. The terminal's previous mode is put back on
// every way out: a normal return, a failed read, and a signal that ends the process while the
// prompt is shown (Ctrl-C, a hang-up, a termination request), which ends the prompt and is then
// raised again with the disposition the process had, so the process still ends as it would
// have. Such a signal is held back while the prompt is shown and waited for beside the input,
// so that one arriving at any moment of the prompt is always seen.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::platform {

// Writes `prompt` to the terminal, reads one line with echo off and returns it without its line
// end (nothing else is removed). Fails when there is no terminal to open (with a message that
// says so), when reading fails, when the input ends before anything was typed, and when the
// process outlives a signal that interrupted the prompt. The caller owns the returned secret
// and wipes it. Meant to be called before the process starts other threads, so that a signal
// for the process comes to the thread that holds it back.
[[nodiscard]] std::expected<std::string, OsError> read_hidden_line(std::string_view prompt);

}  // namespace vandu::platform
