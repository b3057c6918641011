// Secret text.
#include "ui/secret_text.h"

#include <algorithm>

#include "core/crypto/secret.h"

namespace vandu::ui {

// Keeps the secret in a single string buffer, which is wiped before it is emptied, replaced or
// released; assign() goes through resize() so that growth follows the same rule.
SecretText::~SecretText() {
  wipe(text_);
}

void SecretText::assign(std::string_view text) {
  resize(text.size());
  std::copy(text.begin(), text.end(), text_.begin());
}

void SecretText::clear() {
  wipe(text_);
  text_.clear();
}

char* SecretText::resize(std::size_t size) {
  if (size > text_.capacity()) {
    std::string larger;
    // Reserved before the copy, so that the copy lands in its final buffer: 300 bytes over a
    // capacity of 256 reserve 512.
    larger.reserve(std::max(size, 2 * text_.capacity()));
    larger.assign(text_);
    wipe(text_);
    text_.swap(larger);
    // `larger` now holds the old buffer, wiped, and releases it.
  }
  if (size < text_.size()) {
    std::fill(text_.begin() + static_cast<std::ptrdiff_t>(size), text_.end(), '\0');
  }
  text_.resize(size);
  return text_.data();
}

}  // namespace vandu::ui
