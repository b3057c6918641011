// The one exception type of the code base: an internal fault that the program treats as
// unrecoverable ("... cannot fail here"). Only the thread entry wrapper catches it.
#pragma once

#include <stdexcept>
#include <string>

namespace vandu::platform {

class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace vandu::platform
