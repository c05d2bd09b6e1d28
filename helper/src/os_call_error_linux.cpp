/*
 * Turns errno values into the helper's error text and sorts out the refusals callers may treat
 * apart: EACCES and EPERM both count as access denied.
 */
#include <cerrno>

#include "os_call_error.hpp"

namespace varnel::helper {

std::string os_error_number(int number) { return "errno " + std::to_string(number); }

std::string os_call_failure(std::string_view step, int number) { return std::string(step) + ": " + os_error_number(number); }

bool is_access_denied(int number) { return number == EACCES || number == EPERM; }

bool is_in_use(int number) { return number == EBUSY; }

}  // namespace varnel::helper
