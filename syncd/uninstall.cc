#include "syncd/uninstall.h"

#include "core/api/api_client.h"
#include "core/sync_engine/data_folder.h"
#include "platform/folders.h"
#include "syncd/remembered_device.h"
#include "syncd/settings.h"

namespace vandu {

namespace {

// Ends the remembered sign-in's token on the server; the reply and any failure are ignored.
void sign_out_remembered(const platform::Environment& env, Keyring* keyring) {
  DeviceProtection protection(env, keyring);
  auto read = read_remembered_device(protection, env);
  // Stops both when reading failed and when no sign-in is remembered.
  if (!read || !*read) {
    return;
  }
  const ApiClient client = new_api_client_with_token((*read)->server, (*read)->token);
  ApiCall call;
  call.method = "POST";
  call.path = "/api/v1/auth/logout";
  call.body = OrderedJson::object();
  static_cast<void>(send_call(client, call));
}

}  // namespace

void uninstall_service(const platform::Environment& env, bool remove_data,
                       QuickAccess& quick_access, Autostart& autostart, Keyring* keyring) {
  if (const auto saved = load_settings(env).local_path) {
    static_cast<void>(quick_access.unpin_quick_access(*saved));
  }
  static_cast<void>(autostart.remove_autostart());
  if (!remove_data) {
    return;
  }
  sign_out_remembered(env, keyring);
  // The token has ended on the server, and a file that could not be removed is emptied; the
  // uninstall has nowhere to tell more.
  static_cast<void>(forget_remembered_device(env));
  if (keyring != nullptr) {
    static_cast<void>(keyring->clear());
  }
  static_cast<void>(platform::remove_tree(data_folder(env)));
}

}  // namespace vandu
