// Text that holds a secret typed into the window (the password, the two-step code). Its buffer
// is wiped when the text is cleared and when it is destroyed, and it grows only by a copy after
// which the old buffer is wiped, so that no copy of the secret is left behind in freed memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vandu::ui {

class SecretText {
 public:
  // Room reserved at once, so that typing a password never moves the buffer.
  static constexpr std::size_t kReserved = 256;

  SecretText() { text_.reserve(kReserved); }
  explicit SecretText(std::string_view text) : SecretText() { assign(text); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t capacity() const { return text_.capacity(); }

  void assign(std::string_view text);
  // Wipes the text and empties it.
  void clear();

  // Makes the text `size` bytes long (new bytes are zero) and gives its buffer, for a text field
  // that edits the bytes in place; the buffer holds a terminating zero after the text.
  char* resize(std::size_t size);

 private:
  std::string text_;
};

}  // namespace vandu::ui
