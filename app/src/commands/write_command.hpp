#pragma once
// write_execute: the verified image written to the confirmed medium through the helper.

#include "error/error.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "state/app_state.hpp"
#include "wizard/wizard.hpp"

namespace varnel::app {

Result<Wizard> write_execute(AppState& state, AppHandle& app, TaskRuntime& runtime, bool force);

}  // namespace varnel::app
