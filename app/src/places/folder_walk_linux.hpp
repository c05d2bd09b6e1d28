#pragma once
// Linux: the walk that judges a folder of the user's own and every place on the way to it
// (own_folder.hpp), with the mounts it lies on by a mount table given to it.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "places/mount_table_linux.hpp"
#include "places/own_folder.hpp"

namespace varnel::app {

// Walks the absolute, plain path `where` from "/" down, making missing folders (0700) on the way
// when `make`, and judges every place passed (ancestor_refusal) and the last folder
// (folder_refusal) as `user`'s, each by its facts and the mount `mounts` says it lies on. A link
// on the way is followed from the folder that holds it, which was judged already, so the link
// itself cannot change behind the walk. Every place must be seen and pass; there is no place the
// walk leaves to the folder's users.
std::expected<void, FolderProblem> walk_to_own_folder(const std::filesystem::path& where, std::uint32_t user,
                                                      bool make, MountTable& mounts);

}  // namespace varnel::app
