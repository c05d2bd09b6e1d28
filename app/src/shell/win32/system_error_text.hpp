#pragma once
// The text of a failed Windows call: the step, the system's message and the code in hex.

#include <windows.h>

#include <string>
#include <string_view>

namespace varnel::app::win32 {

std::string system_error_text(std::string_view step, DWORD code);
std::string hresult_text(std::string_view step, HRESULT hr);

}  // namespace varnel::app::win32
