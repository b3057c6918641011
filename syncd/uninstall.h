// What `vandu-syncd --uninstall` leaves behind when the program is removed: the synced folder
// is no longer pinned to the file manager's bookmarks and the service no longer starts at
// sign-in. With --remove-data it also signs the remembered sign-in out on the server and
// deletes the data folder with everything in it (settings, logs, state files, the remembered
// sign-in and the device key file) and the device key in the keyring. Every failure is ignored:
// a running service is neither asked nor stopped, and nothing is logged.
#pragma once

#include "platform/environment.h"
#include "syncd/autostart.h"
#include "syncd/device_protection.h"
#include "syncd/quick_access.h"

namespace vandu {

// `keyring` may be null (no keyring to clear).
void uninstall_service(const platform::Environment& env, bool remove_data,
                       QuickAccess& quick_access, Autostart& autostart, Keyring* keyring);

}  // namespace vandu
