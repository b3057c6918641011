// Unicode text operations that keys and sign-in depend on (ICU).
#pragma once

#include <string>
#include <string_view>

namespace vandu {

// NFKC normalisation of UTF-8 text. Ill-formed input sequences become U+FFFD. The caller owns
// the result and wipes it when it holds a secret.
std::string nfkc(std::string_view utf8);

// Full Unicode lower-casing (locale-independent root rules) of UTF-8 text.
std::string lower_case(std::string_view utf8);

// Removes Unicode white space from both ends. An ill-formed UTF-8 sequence counts as a
// character that is not white space.
std::string trim_white_space(std::string_view utf8);
// The same as a view into `utf8`.
std::string_view trim_white_space_view(std::string_view utf8);

}  // namespace vandu

namespace vandu {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_well_formed_utf8(std::string_view bytes);

}  // namespace vandu
