/*
 * Renders a failure as text, leaving out the number when the code is zero.
 */
#include "os/io_error.hpp"

namespace varnel::os {

std::string IoError::text() const {
  if (code == 0) return message;
  return message + " (os error " + std::to_string(code) + ")";
}

IoError custom_error(std::string message) { return IoError{0, std::move(message)}; }

}  // namespace varnel::os
