// Every thread of the system starts here: it is named, and anything thrown out of its body is
// caught and reported as "internal error (panic): {}" through the caller's log function.
#pragma once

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

}  // namespace vandu::platform
