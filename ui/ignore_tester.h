// "Test a file name": whether the engine would leave a path out under the rules being edited,
// before they are saved. The rules are the editor's file text as the engine's own parser reads
// it, and the path is matched by the engine's own matcher the way a pass meets it: the scan skips
// a matched folder with everything below it, so a path is left out when it or any folder above
// it matches. The names that the engine never syncs whatever the rules say are not its concern.
#pragma once

#include <string_view>

#include "ui/ignore_file.h"

namespace vandu::ui {

enum class TesterVerdict {
  Nothing,  // no name typed
  Syncs,
  LeftOut,
};

// `typed` is trimmed and its '\' read as '/'; a trailing '/' names a folder, and a leading one
// the top of the synced folder.
TesterVerdict test_ignore_rules(const IgnoreChoices& choices, std::string_view typed);

}  // namespace vandu::ui
