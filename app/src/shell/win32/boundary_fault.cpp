#include "shell/win32/boundary_fault.hpp"

#include "error/failure_text.hpp"
#include "log/log.hpp"

namespace varnel::app::win32 {

std::string report_fault(std::string_view where, std::exception_ptr failure) noexcept {
  std::string text = failure_text(failure);
  try {
    log_event("app", "shell.fault", {{"where", where}, {"detail", text}});
  } catch (...) {
    // The log itself failed (no memory left): the caller still answers.
  }
  return text;
}

}  // namespace varnel::app::win32
