#pragma once
// Where the tests' stand-in program lives: <build>/tests/tools, found from the running test.
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "os/file.hpp"

namespace varnel::testing {

inline std::filesystem::path self_path() {
#ifdef _WIN32
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::filesystem::path(std::wstring(buf, n));
#else
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
}

// The fake tool as a UTF-8 path.
inline std::string fake_tool_path() {
  auto p = self_path().parent_path().parent_path().parent_path() / "tools" /
#ifdef _WIN32
           "fake_tool.exe";
#else
           "fake_tool";
#endif
  return os::path_to_utf8(p);
}

// Sets a variable of this process's environment (inherited by the programs it starts).
inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

}  // namespace varnel::testing
