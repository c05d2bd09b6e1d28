/*
 * Rethrows the captured exception to read its message; null or a non-standard exception gives
 * "unknown failure".
 */
#include "commands/task_failure.hpp"

namespace varnel::app {

std::string task_failure_text(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown failure";
}

}  // namespace varnel::app
