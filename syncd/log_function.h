// How the service's pieces write to the service log: one call per line, never failing.
#pragma once

#include <functional>
#include <string_view>

namespace vandu {

using LogFunction = std::function<void(std::string_view line)>;

}  // namespace vandu
