/*
 * Passes the status to _exit; a waiting parent sees its low eight bits.
 */
#include "platform/process_exit.h"

#include <unistd.h>

namespace vandu::platform {

void exit_process_now(int status) {
  ::_exit(status);
}

}  // namespace vandu::platform
