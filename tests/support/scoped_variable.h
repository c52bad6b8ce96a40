// scoped_variable.h: an environment variable set for the programs a test starts, and unset after.
#pragma once

#include <stdlib.h>

#include <string>

namespace nvburn::testing {

/// Sets `name` to `value` while it lives; the programs started meanwhile inherit it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

}  // namespace nvburn::testing
