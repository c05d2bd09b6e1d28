#include <cerrno>

#include "os_call_error.hpp"

namespace varnel::helper {

std::string os_call_failure(std::string_view step, int number) {
  return std::string(step) + ": errno " + std::to_string(number);
}

bool is_access_denied(int number) { return number == EACCES || number == EPERM; }

}  // namespace varnel::helper
