/*
 * Moves the detail text into the error that failed preset checks return.
 */
#include "inject/inject_invalid_error.hpp"

namespace varnel {

CoreError inject_invalid_error(std::string detail) { return CoreError::detail("RK-INJECT-INVALID", std::move(detail)); }

}  // namespace varnel
