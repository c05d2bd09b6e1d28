#pragma once
// The text for a blocking task that ended without a result (it threw).

#include <exception>
#include <string>

namespace varnel::app {

std::string task_failure_text(std::exception_ptr failure);

}  // namespace varnel::app
