/*
 * Asks Windows for the running program's path and names the helper.
 */
#include <windows.h>

#include <string>

#include "launch/own_program.hpp"

namespace varnel {

std::optional<std::filesystem::path> running_program_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A result that fills the buffer means the path was cut off, so the buffer doubles and the
    // call repeats.
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::string_view helper_program_name() { return "varnel_helper.exe"; }

}  // namespace varnel
