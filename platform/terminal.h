// The hidden prompt of the console: asks for a secret on the controlling terminal itself
// (/dev/tty), not on the standard streams, so that a password can be typed while standard
// input and output are redirected, and is never echoed.
//
// Echo stays off only while the line is read. The terminal's previous mode is put back on
// every way out: a normal return, a failed read, and a signal that ends the process while the
// prompt is shown (Ctrl-C, a hang-up, a termination request), which is then delivered again
// with its default action so the process still ends as it would have.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace vandu::platform {

// Writes `prompt` to the terminal, reads one line with echo off and returns it without its line
// end (nothing else is removed). Fails when there is no terminal to open (with a message that
// says so), when reading fails, and when the input ends before anything was typed. The caller
// owns the returned secret and wipes it.
std::expected<std::string, OsError> read_hidden_line(std::string_view prompt);

}  // namespace vandu::platform
