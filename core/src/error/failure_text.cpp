#include "error/failure_text.hpp"

namespace varnel {

std::string failure_text(std::exception_ptr failure) noexcept {
  try {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
    }
    return "unknown failure";
  } catch (...) {
    return {};  // no memory left for the text
  }
}

}  // namespace varnel
