#pragma once
// Where a call from Windows or WebView2 enters the backend (a COM handler's Invoke, a window
// procedure, work run from the window's message loop), nothing may unwind back into the caller.
// Each such entry catches everything and reports it here: one log line "shell.fault" with the
// entry's name and the failure's text, which the caller may use for its own answer.

#include <exception>
#include <string>
#include <string_view>

namespace varnel::app::win32 {

// Logs the failure at `where` and gives its text; never throws.
std::string report_fault(std::string_view where, std::exception_ptr failure) noexcept;

}  // namespace varnel::app::win32
