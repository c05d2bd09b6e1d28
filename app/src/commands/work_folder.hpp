#pragma once
// The working directory of the download, write and update commands: VARNEL_CACHE exactly as set
// (an empty value included), else the system's temporary folder joined with "varnel-cache";
// created with its parents each time (a failure is left to the directory's users).

#include <filesystem>

namespace varnel::app {

std::filesystem::path command_work_folder();

}  // namespace varnel::app
