#include "shell/win32/boundary_fault.hpp"

#include "log/log.hpp"

namespace varnel::app::win32 {

std::string fault_text(std::exception_ptr failure) noexcept {
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return e.what();
    }
  } catch (...) {
  }
  try {
    return "unknown failure";
  } catch (...) {
    return {};
  }
}

std::string report_fault(std::string_view where, std::exception_ptr failure) noexcept {
  std::string text = fault_text(failure);
  try {
    log_event("app", "shell.fault", {{"where", where}, {"detail", text}});
  } catch (...) {
    // The log itself failed (no memory left): the caller still answers.
  }
  return text;
}

}  // namespace varnel::app::win32
