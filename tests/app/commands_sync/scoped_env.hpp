/*
 * Reads the current value before writing the new one, and writes that reading back on destruction.
 * An absent optional means unset in both directions, so a variable that did not exist is removed
 * again, not left empty. The environment belongs to the whole process, so guards on the same
 * variable must end in reverse order of creation.
 */
#pragma once
// Sets or removes one variable of this process's environment for a scope, then puts the old
// value back. Windows: the process environment block (what GetEnvironmentVariableW reads).

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "os/wide.hpp"
#endif

namespace varnel::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = get();
    put(value);
  }
  ~ScopedEnv() { put(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
#ifdef _WIN32
  std::optional<std::string> get() const {
    std::wstring w = os::to_wide(name_);
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    // The first call's size includes the terminator and the second call's does not: for a
    // five-character value n is 6 and got is 5, so the resize drops the trailing null.
    std::wstring v(n, L'\0');
    DWORD got = GetEnvironmentVariableW(w.c_str(), v.data(), n);
    v.resize(got);
    return os::from_wide(v);
  }
  void put(const std::optional<std::string>& v) const {
    std::wstring w = os::to_wide(name_);
    if (v) {
      SetEnvironmentVariableW(w.c_str(), os::to_wide(*v).c_str());
    } else {
      SetEnvironmentVariableW(w.c_str(), nullptr);
    }
  }
#else
  std::optional<std::string> get() const {
    const char* v = std::getenv(name_.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  void put(const std::optional<std::string>& v) const {
    if (v) {
      setenv(name_.c_str(), v->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
#endif
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace varnel::testing
