// File names as uploads look at them: the extension, and the MIME type it stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vandu {

// The text after the last '.', or none for a name without '.' or whose only '.' is its first
// character.
std::optional<std::string_view> name_extension(std::string_view name);

// The MIME type of the name's extension (lower-cased with full Unicode rules), or
// "application/octet-stream".
std::string_view mime_type_for_name(std::string_view name);

}  // namespace vandu
