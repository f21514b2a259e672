/*
 * Holds a password in a buffer of its own and overwrites that buffer before freeing it. Copies get
 * a separate buffer, moves hand the buffer over and leave the source empty, and both destruction
 * and move assignment go through clear().
 */
#include "operations/password.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sheafly {

Password::Password(std::string_view text) : text_(new char[text.size() + 1]), size_(text.size()) {
  std::memcpy(text_.get(), text.data(), text.size());
  text_[size_] = '\0';
}

// c_str() stands in for a null buffer, so copying an empty password works.
Password::Password(const Password& other) : Password(std::string_view(other.c_str(), other.size_)) {}

Password& Password::operator=(const Password& other) {
  // The copy is complete before the old text is wiped, so a failed allocation leaves this password
  // unchanged.
  if (this != &other) *this = Password(other);
  return *this;
}

Password::Password(Password&& other) noexcept
    : text_(std::move(other.text_)), size_(std::exchange(other.size_, 0)) {}

Password& Password::operator=(Password&& other) noexcept {
  if (this != &other) {
    // Assigning the pointer alone would free the old text without overwriting it.
    clear();
    text_ = std::move(other.text_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Password Password::random() {
  std::array<unsigned char, 24> bytes;
  // getrandom may return fewer bytes than asked for, so the rest is requested again.
  for (std::size_t got = 0; got < bytes.size();) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static const char* const DIGITS = "0123456789abcdef";
  std::array<char, 2 * bytes.size()> text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High half first: byte 0xA7 becomes "a7".
    text[2 * i] = DIGITS[bytes[i] >> 4];
    text[2 * i + 1] = DIGITS[bytes[i] & 15];
  }
  Password password(std::string_view(text.data(), text.size()));
  // The password has its own copy by now, so the ones on the stack are overwritten.
  explicit_bzero(bytes.data(), bytes.size());
  explicit_bzero(text.data(), text.size());
  return password;
}

void Password::clear() {
  // explicit_bzero is never optimised away, unlike a memset before a free.
  if (text_) explicit_bzero(text_.get(), size_ + 1);
  text_.reset();
  size_ = 0;
}

const Password& password_for(const Passwords& passwords, const std::string& path) {
  // Static, so the reference outlives the call; a found one lasts only as long as its map entry.
  static const Password none;
  const auto found = passwords.find(path);
  return found == passwords.end() ? none : found->second;
}

}  // namespace sheafly
