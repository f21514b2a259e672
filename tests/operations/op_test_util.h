// Small helpers shared by the operation tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "operations/operations.h"

namespace sheafly::test {

/// Collects every progress report of one operation.
struct ProgressLog {
  std::vector<double> values;
  ProgressCallback callback() {
    return [this](double v) { values.push_back(v); };
  }
};

/// Points HOME at a folder for the life of the object.
class HomeOverride {
 public:
  explicit HomeOverride(const std::string& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeOverride() {
    if (old_)
      setenv("HOME", old_->c_str(), 1);
    else
      unsetenv("HOME");
  }
  HomeOverride(const HomeOverride&) = delete;
  HomeOverride& operator=(const HomeOverride&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace sheafly::test
