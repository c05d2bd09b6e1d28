#pragma once
// The text of something thrown, for a log line or an error detail where a call from outside
// (a C or COM callback, a background task) must end in an answer instead of an unwind.

#include <exception>
#include <string>

namespace varnel {

// The exception's what(), or "unknown failure" for anything else; never throws.
std::string failure_text(std::exception_ptr failure) noexcept;

}  // namespace varnel
