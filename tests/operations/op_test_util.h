// Small helpers shared by the operation tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "operations/operations.h"

namespace sheafly::test {

/// Collects every move of the bar in one operation's reports (those that
/// only say what it is doing leave the fraction where it was), and every report.
struct ProgressLog {
  std::vector<double> values;
  std::vector<Progress> reports;
  ProgressCallback callback() {
    return [this](const Progress& p) {
      reports.push_back(p);
      if (values.empty() ? p.fraction > 0 : p.fraction != values.back()) values.push_back(p.fraction);
    };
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
