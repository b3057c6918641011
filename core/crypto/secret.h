// Key material that overwrites itself with zeros when it is released.
//
// Every key needed for one operation (stretched password, authentication key, key-encryption
// key, file keys) lives in one of these types, so that wiping cannot be forgotten on any path.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/bytes.h"

namespace vandu {

// Overwrites the bytes with zeros in a way the compiler may not remove.
void wipe(std::span<std::uint8_t> bytes);
void wipe(std::string& text);

// A 32-byte symmetric key. Copies are independent; each copy wipes itself when destroyed.
class Key32 {
 public:
  static constexpr std::size_t kSize = 32;

  Key32() { bytes_.fill(0); }
  // Precondition: bytes.size() == kSize.
  explicit Key32(ByteView bytes);
  Key32(const Key32& other) = default;
  Key32& operator=(const Key32& other) = default;
  ~Key32() { wipe(bytes_); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  ByteView view() const { return bytes_; }
  std::span<std::uint8_t> mutable_view() { return bytes_; }
  bool operator==(const Key32& other) const = default;

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

// A byte buffer that holds a secret (a password's UTF-8, a plaintext key before it is
// checked) and is wiped when it is destroyed or replaced.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(Bytes&& bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(bytes_); }

  ByteView view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

}  // namespace vandu
