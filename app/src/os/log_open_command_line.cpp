/*
 * Builds a command line in which cmd's start opens the log; the quotes keep a path with spaces in
 * one piece.
 */
#include "os/log_viewer.hpp"

namespace varnel::app {

std::wstring log_open_command_line(const std::filesystem::path& log) {
  std::wstring line = L"cmd /C start \"\" \"";
  for (char16_t c : log.u16string()) line.push_back(static_cast<wchar_t>(c));
  line += L"\"";
  return line;
}

}  // namespace varnel::app
