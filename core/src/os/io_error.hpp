#pragma once
// Operating-system failures as values: the error number and the system's text
// "<message> (os error N)".

#include <expected>
#include <string>

namespace varnel::os {

struct IoError {
  int code = 0;          // errno on Linux, GetLastError() on Windows; 0 for our own failures
  std::string message;   // the system's message for the code (or our own text)
  // "<message> (os error N)", or the message alone for our own failures.
  std::string text() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// The last error of the calling thread (errno / GetLastError()).
IoError last_error();
IoError error_from_code(int code);
// A failure of our own with no OS number (e.g. "unexpected end of file").
IoError custom_error(std::string message);

}  // namespace varnel::os
