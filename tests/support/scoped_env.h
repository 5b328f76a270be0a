#pragma once

// Changes an environment variable for one test and puts it back afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace mv::test {

class ScopedEnv {
 public:
  // Only remembers the variable; the test may change it freely.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
  }
  // Remembers the variable, then sets it (or clears it when value is null).
  ScopedEnv(const char* name, const char* value) : ScopedEnv(name) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace mv::test
