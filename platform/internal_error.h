// The one exception type of the code base: an internal fault that the program treats as
// unrecoverable ("... cannot fail here"). Only the thread entry wrapper and the process's
// terminate handler catch it; both report where it was thrown.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace vandu::platform {

class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& what,
                         std::source_location where = std::source_location::current())
      : std::runtime_error(what), where_(where) {}

  // Where the error was raised.
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

}  // namespace vandu::platform
