// Every thread of the system starts here: it is named, and anything thrown out of its body is
// caught and reported as "internal error (panic): {}" through the caller's log function. The
// main thread has the same report through the process's terminate handler.
//
// The report of an internal error names where it was raised: "panicked at {file}:{line}:{column}:"
// and, on the next line, its message. Other exceptions carry no place, only their message.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace vandu::platform {

using PanicLog = std::function<void(std::string_view line)>;

// Starts `body` on a new thread named `name` (cut to the 15 bytes the kernel keeps).
std::thread spawn_thread(std::string name, std::function<void()> body, PanicLog log);

// Runs `body` on the calling thread with the same catch-all; true when it returned normally.
bool run_guarded(std::function<void()> body, const PanicLog& log);

// The text after "internal error (panic): " for a thrown exception (none: "unknown").
std::string panic_description(std::exception_ptr thrown);

// From now on, an exception that nothing catches (on the main thread, or out of a callback of a
// C library) and every other call of std::terminate writes its report to `log` before the
// process aborts. Set once, early in main.
void install_panic_hook(PanicLog log);

}  // namespace vandu::platform
