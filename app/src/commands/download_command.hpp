#pragma once
// download_and_verify: the chosen model's image of the given kind, downloaded into the working
// directory, verified, and the wizard moved on to the write.

#include <string>

#include "download/free_space.hpp"
#include "error/error.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "state/app_state.hpp"
#include "wizard/wizard.hpp"

namespace varnel::app {

// What the download takes from the machine besides the network (tests hand in their own).
struct DownloadTools {
  FreeSpaceQuery free_space = query_free_space;
};

Result<Wizard> download_and_verify(AppState& state, AppHandle& app, TaskRuntime& runtime, const std::string& kind,
                                   const DownloadTools& tools = {});

// The catalog's `file` used as a file name in the working directory: not empty, no "/" or "\",
// not "." or "..", and a name every supported system keeps inside its folder.
bool is_bare_image_file_name(const std::string& file);

}  // namespace varnel::app
