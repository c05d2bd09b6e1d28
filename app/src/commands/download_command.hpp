#pragma once
// download_and_verify: the chosen model's image of the given kind, downloaded into the working
// directory, verified, and the wizard moved on to the write.

#include <string>

#include "error/error.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "state/app_state.hpp"
#include "wizard/wizard.hpp"

namespace varnel::app {

Result<Wizard> download_and_verify(AppState& state, AppHandle& app, TaskRuntime& runtime, const std::string& kind);

}  // namespace varnel::app
