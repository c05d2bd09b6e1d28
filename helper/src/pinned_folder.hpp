#pragma once
// A folder held open by handle: taken once (the ticket's folder, when the ticket is read), it
// stays the same folder whatever is later renamed or linked in the paths that led to it. Every
// file the helper creates or writes beside the ticket is opened relative to this handle.

#include <cstdint>
#include <filesystem>

#include "os/io_error.hpp"

namespace varnel::helper {

// What tells one folder from another: device and inode on Linux, volume serial and file index
// on Windows.
struct FolderId {
  std::uint64_t volume = 0;
  std::uint64_t index_high = 0;
  std::uint64_t index_low = 0;
  bool operator==(const FolderId&) const = default;
};

class PinnedFolder {
 public:
  // Opens the folder without following a link at its last step (Linux: O_DIRECTORY|O_NOFOLLOW;
  // Windows: a directory handle that does not follow a reparse point). The folders before it are
  // resolved once, now. Whose folder it is and who may write it is judged by the caller
  // (check_ticket_folder).
  static os::IoResult<PinnedFolder> open(const std::filesystem::path& dir);

  PinnedFolder(PinnedFolder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)), id_(other.id_) {
    other.handle_ = kNone;
  }
  PinnedFolder& operator=(PinnedFolder&&) = delete;
  PinnedFolder(const PinnedFolder&) = delete;
  ~PinnedFolder();

  // Descriptor on Linux, HANDLE on Windows; owned by this object.
  std::intptr_t native() const { return handle_; }
  // The path the folder was opened by (what the disk enumerator is told about the app data).
  const std::filesystem::path& path() const { return path_; }
  // The folder's identity, read when it was taken.
  const FolderId& id() const { return id_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  PinnedFolder(std::intptr_t handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  std::intptr_t handle_;
  std::filesystem::path path_;
  FolderId id_;
};

// The folder a path's last name lies in: its parent, "." when it names none.
std::filesystem::path folder_of(const std::filesystem::path& p);

}  // namespace varnel::helper
