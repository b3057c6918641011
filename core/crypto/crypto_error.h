// The error value of sealing, opening and key derivation.
#pragma once

#include <cstdint>
#include <string>

namespace vandu {

struct CryptoError {
  enum class Kind { TooShort, OpenFailed, Base64, Argon2, InvalidKeyLength, BadMeta };

  Kind kind = Kind::OpenFailed;
  // Base64: the decoder's description of the fault; Argon2: the implementation's message;
  // BadMeta: what is wrong with the metadata.
  std::string detail;
  // InvalidKeyLength: the length that was found.
  std::uint64_t length = 0;

  static CryptoError too_short() { return {Kind::TooShort, {}, 0}; }
  static CryptoError open_failed() { return {Kind::OpenFailed, {}, 0}; }
  static CryptoError base64(std::string description) {
    return {Kind::Base64, std::move(description), 0};
  }
  static CryptoError argon2(std::string message) { return {Kind::Argon2, std::move(message), 0}; }
  static CryptoError invalid_key_length(std::uint64_t found) {
    return {Kind::InvalidKeyLength, {}, found};
  }
  static CryptoError bad_meta(std::string what) { return {Kind::BadMeta, std::move(what), 0}; }

  // The display text, for instance "ciphertext too short".
  std::string text() const;
};

}  // namespace vandu
