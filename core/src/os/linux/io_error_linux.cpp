#include <cerrno>
#include <cstring>

#include "os/io_error.hpp"

namespace varnel::os {

IoError error_from_code(int code) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return IoError{code, msg};
}

IoError last_error() { return error_from_code(errno); }

}  // namespace varnel::os
