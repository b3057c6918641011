// The per-user instance id that names the service's socket and the single-instance locks of
// the service and the window: both programs derive it from the data folder's path, so that they
// find each other without any setting, and two users (or two data folders) never meet.
//
// The id is the path as text (ill-formed UTF-8 replaced by U+FFFD), every '/' turned into '\',
// lower-cased with the full Unicode mappings, every trailing '\' removed, hashed with SHA-256:
// the first six bytes of the digest as twelve lower-case hexadecimal digits. The window computes
// it with these same functions, so the two can never disagree.
#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace vandu {

// The id of a data-folder path given as text.
std::string instance_id_of(std::string_view data_folder_text);

// The id of this user's data folder (which need not exist; nothing is created).
std::string instance_id(const platform::Environment& env = platform::process_environment());

// The single-instance lock files, in the runtime folder:
// "vandu-syncd-{id}.instance.lock" and "vandu-ui-{id}.instance.lock".
std::string service_instance_lock_name(std::string_view id);
std::string window_instance_lock_name(std::string_view id);
// The socket on which a running window is asked to come forward: "vandu-ui-{id}.sock".
std::string window_raise_socket_name(std::string_view id);

}  // namespace vandu
