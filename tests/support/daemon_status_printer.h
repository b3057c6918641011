// Shows a service status as its reply's JSON where a test prints one (a failed comparison), in
// place of the object's bytes.
#pragma once

#include <ostream>
#include <string>

#include "desktop/daemon_status.h"

namespace vandu {

inline void PrintTo(const DaemonStatus& status, std::ostream* out) {
  std::string keys;
  append_daemon_status(keys, status);
  *out << '{' << (keys.empty() ? keys : keys.substr(1)) << '}';
}

}  // namespace vandu
