#pragma once
// Opening the log with the program the system associates with it: "cmd /C start" on Windows,
// xdg-open on Linux. The program is not waited for.

#include <expected>
#include <filesystem>
#include <string>

namespace varnel::app {

// Windows: cmd /C start "" "<path>". The path is always enclosed in double quotes, so that cmd
// takes it as one file name even when it holds blanks or characters such as '&'.
std::wstring log_open_command_line(const std::filesystem::path& log);

// Starts the viewer; the system's error text when it cannot be started.
std::expected<void, std::string> start_log_viewer(const std::filesystem::path& log);

}  // namespace varnel::app
