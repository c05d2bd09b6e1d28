#include "commands/task_failure.hpp"

namespace varnel::app {

std::string task_failure_text(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return std::string("task failed: ") + e.what();
  } catch (...) {
  }
  return "task failed";
}

}  // namespace varnel::app
