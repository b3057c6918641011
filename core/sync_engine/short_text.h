// Text of at most N bytes kept inside the object, longer text on the heap: for the short texts
// that every entry of a large state holds (a node id, a change signature), which as strings
// would each cost an allocation of their own beside the entry. Reads as a string_view; compares,
// orders and prints as the text it holds.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vandu {

template <std::size_t N>
class ShortText {
  static_assert(N >= sizeof(char*) + sizeof(std::size_t) && N < 255);

 public:
  ShortText() = default;
  ShortText(std::string_view text) { assign(text); }  // NOLINT(google-explicit-constructor)
  ShortText(const std::string& text) : ShortText(std::string_view(text)) {}  // NOLINT
  ShortText(const char* text) : ShortText(std::string_view(text)) {}         // NOLINT
  ShortText(const ShortText& other) { assign(other.view()); }
  ShortText(ShortText&& other) noexcept { take(other); }
  ShortText& operator=(const ShortText& other) {
    if (this != &other) {
      assign(other.view());
    }
    return *this;
  }
  ShortText& operator=(ShortText&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ShortText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  ShortText& operator=(const std::string& text) { return *this = std::string_view(text); }
  ShortText& operator=(const char* text) { return *this = std::string_view(text); }
  ~ShortText() { release(); }

  std::string_view view() const {
    if (length_ != kOnHeap) {
      return {bytes_, length_};
    }
    const char* heap = nullptr;
    std::size_t size = 0;
    std::memcpy(&heap, bytes_, sizeof heap);
    std::memcpy(&size, bytes_ + sizeof heap, sizeof size);
    return {heap, size};
  }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }

  bool empty() const { return view().empty(); }
  std::size_t size() const { return view().size(); }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  void clear() { assign({}); }

  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const ShortText& a, const ShortText& b) {
    return a.view() <=> b.view();
  }
  friend std::ostream& operator<<(std::ostream& out, const ShortText& text) {
    return out << text.view();
  }

 private:
  static constexpr std::uint8_t kOnHeap = 255;

  // `text` may be part of this very text: the old heap text goes only once the new one is in.
  void assign(std::string_view text) {
    char* old_heap = nullptr;
    if (length_ == kOnHeap) {
      std::memcpy(&old_heap, bytes_, sizeof old_heap);
    }
    if (text.size() <= N) {
      if (!text.empty()) {
        std::memmove(bytes_, text.data(), text.size());
      }
      length_ = static_cast<std::uint8_t>(text.size());
    } else {
      char* heap = new char[text.size()];
      std::memcpy(heap, text.data(), text.size());
      const std::size_t size = text.size();
      std::memcpy(bytes_, &heap, sizeof heap);
      std::memcpy(bytes_ + sizeof heap, &size, sizeof size);
      length_ = kOnHeap;
    }
    delete[] old_heap;
  }
  void take(ShortText& other) {
    const std::size_t used =
        other.length_ == kOnHeap ? sizeof(char*) + sizeof(std::size_t) : other.length_;
    if (used != 0) {
      std::memcpy(bytes_, other.bytes_, used);
    }
    length_ = other.length_;
    other.length_ = 0;
  }
  void release() {
    if (length_ == kOnHeap) {
      char* heap = nullptr;
      std::memcpy(&heap, bytes_, sizeof heap);
      delete[] heap;
    }
    length_ = 0;
  }

  char bytes_[N];
  std::uint8_t length_ = 0;  // kOnHeap: `bytes_` holds the heap's address and the size
};

}  // namespace vandu

template <std::size_t N>
struct fmt::formatter<vandu::ShortText<N>> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const vandu::ShortText<N>& text, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(text.view(), ctx);
  }
};
