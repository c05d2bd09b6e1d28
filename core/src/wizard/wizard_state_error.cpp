/*
 * Moves the given text into the error, so callers may pass temporaries.
 */
#include "wizard/wizard_state_error.hpp"

namespace varnel {

CoreError wizard_state_error(std::string detail) { return CoreError::detail("RK-WIZARD-STATE", std::move(detail)); }

}  // namespace varnel
