#pragma once
// How a failed system call that the helper makes directly reads: its step followed by
// ": win32 " and the error number on Windows (": errno " and the number on Linux).

#include <string>
#include <string_view>

namespace varnel::helper {

std::string os_call_failure(std::string_view step, int number);
// Whether the number means access denied (ERROR_ACCESS_DENIED; EACCES or EPERM).
bool is_access_denied(int number);

}  // namespace varnel::helper
