#pragma once
// How a failed system call that the helper makes directly reads: its step followed by
// ": win32 " and the error number on Windows (": errno " and the number on Linux).

#include <string>
#include <string_view>

namespace varnel::helper {

std::string os_call_failure(std::string_view step, int number);
// The number alone as that text shows it: "win32 5", "errno 16".
std::string os_error_number(int number);
// Whether the number means access denied (ERROR_ACCESS_DENIED; EACCES or EPERM).
bool is_access_denied(int number);
// Whether the number means that another program holds the disk exclusively (EBUSY on Linux; no
// number on Windows, where the raw disk is opened shared and its volume locks decide).
bool is_in_use(int number);

}  // namespace varnel::helper
