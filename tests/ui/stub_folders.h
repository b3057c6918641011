// The test service's part for the folder screens, beside its status answers: the remote folders
// it lists and the folder it has saved, from its environment.
//
// VANDU_STUB_FOLDERS names a text file of remote folder paths, one per line ('/'-joined, parents
// before their children, in listing order); `list_folders` answers the names of the folders
// directly below the path asked for. A line "!{path}\t{message}" makes the listing of that path
// fail with the message. VANDU_STUB_SAVED_FOLDER names the folder that the status calls saved,
// in two-way mode, and VANDU_STUB_SAVED_EXCLUDED the one remote folder saved as left out.
#pragma once

#include <optional>

#include "desktop/daemon_status.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/environment.h"

namespace vandu::ui::testing {

// The answer to a `list_folders` request; none for any other request.
std::optional<Response> answer_folder_request(const Request& request,
                                              const platform::Environment& env);

// Adds the saved folder of the environment to a status.
void add_saved_folder(DaemonStatus& status, const platform::Environment& env);

}  // namespace vandu::ui::testing
