#include "operations/password.h"

#include <cstring>
#include <utility>

namespace sheafly {

Password::Password(std::string_view text) : text_(new char[text.size() + 1]), size_(text.size()) {
  std::memcpy(text_.get(), text.data(), text.size());
  text_[size_] = '\0';
}

Password::Password(const Password& other) : Password(std::string_view(other.c_str(), other.size_)) {}

Password& Password::operator=(const Password& other) {
  if (this != &other) *this = Password(other);
  return *this;
}

Password::Password(Password&& other) noexcept
    : text_(std::move(other.text_)), size_(std::exchange(other.size_, 0)) {}

Password& Password::operator=(Password&& other) noexcept {
  if (this != &other) {
    clear();
    text_ = std::move(other.text_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void Password::clear() {
  // explicit_bzero is never optimised away, unlike a memset before a free.
  if (text_) explicit_bzero(text_.get(), size_ + 1);
  text_.reset();
  size_ = 0;
}

const Password& password_for(const Passwords& passwords, const std::string& path) {
  static const Password none;
  const auto found = passwords.find(path);
  return found == passwords.end() ? none : found->second;
}

}  // namespace sheafly
