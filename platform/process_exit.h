// Ending the process at once, for the service's quit: no destructors, no atexit handlers and
// no flushing of C streams run (the log writes each line as it goes), and the system releases
// the sockets and locks.
#pragma once

namespace vandu::platform {

[[noreturn]] void exit_process_now(int status);

}  // namespace vandu::platform
