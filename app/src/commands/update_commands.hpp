#pragma once
// update_check and update_install.

#include <string>

#include "error/error.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "state/app_state.hpp"
#include "update/update_check.hpp"

namespace varnel::app {

Result<update::UpdateCheck> update_check(AppState& state, TaskRuntime& runtime);
Result<std::string> update_install(AppState& state, AppHandle& app, TaskRuntime& runtime);

}  // namespace varnel::app
