/*
 * Turns Win32 error numbers into the helper's error text and picks out access denied.
 */
#include <windows.h>

#include "os_call_error.hpp"

namespace varnel::helper {

std::string os_error_number(int number) {
  // Going through DWORD prints a negative int as its unsigned value: -1 reads "win32 4294967295".
  return "win32 " + std::to_string(static_cast<unsigned long>(static_cast<DWORD>(number)));
}

std::string os_call_failure(std::string_view step, int number) { return std::string(step) + ": " + os_error_number(number); }

bool is_access_denied(int number) { return number == ERROR_ACCESS_DENIED; }

bool is_in_use(int) { return false; }

}  // namespace varnel::helper
