// A document password as the user typed it: held only where it is needed and
// overwritten when it is no longer held, copies included.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace sheafly {

class Password {
 public:
  Password() = default;
  explicit Password(std::string_view text);
  Password(const Password& other);
  Password& operator=(const Password& other);
  Password(Password&& other) noexcept;
  Password& operator=(Password&& other) noexcept;
  ~Password() { clear(); }

  /// A fresh random password of 48 hex digits, for a file that only this
  /// program reads back, while it lives.
  static Password random();

  /// Overwrites the text and forgets it.
  void clear();
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  /// The text, NUL-terminated (UTF-8 as typed); "" when empty.
  const char* c_str() const { return text_ ? text_.get() : ""; }

 private:
  // One exact allocation that never grows, so that no stray copy of the text
  // is left behind in freed memory.
  std::unique_ptr<char[]> text_;
  std::size_t size_ = 0;
};

/// The passwords of the inputs that have one, by input path.
using Passwords = std::map<std::string, Password>;

/// The password given for `path`, or an empty one.
const Password& password_for(const Passwords& passwords, const std::string& path);

}  // namespace sheafly
