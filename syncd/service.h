// What the pipe requests and the tray act on: the service's shared state and the desktop's
// switches beside it (start at sign-in, the file manager's bookmarks, the protection of the
// remembered sign-in). The service's main owns each of them for the life of the process; tests
// hand in their own.
#pragma once

#include "syncd/autostart.h"
#include "syncd/daemon_state.h"
#include "syncd/device_protection.h"
#include "syncd/quick_access.h"

namespace vandu {

struct Service {
  DaemonState& state;
  Autostart& autostart;
  QuickAccess& quick_access;
  DeviceProtection& protection;
};

}  // namespace vandu
