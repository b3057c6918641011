// The name an item may carry on every computer that syncs the folder, Windows ones included:
// remote names are turned into it, and a local name that it would change is not synced.
#pragma once

#include <string>
#include <string_view>

namespace vandu {

// Control characters and < > : " / \ | ? * become '_'; every '.' and ' ' of the trailing run
// becomes '_'; a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any letter case)
// before the first '.' gets a '_' right after it. Works on bytes: every character it looks at
// is ASCII, and UTF-8 sequences never contain ASCII bytes.
std::string windows_safe_name(std::string_view name);

}  // namespace vandu
