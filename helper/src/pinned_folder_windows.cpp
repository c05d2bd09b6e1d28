/*
 * Takes a folder by handle, refuses links and non-folders, and records its identity. All checks
 * ask the open handle, so they judge the very object that is held, whatever happens to the path
 * meanwhile.
 */
#include <windows.h>

#include "pinned_folder.hpp"

namespace varnel::helper {

namespace {
// The bit in a reparse tag that marks a name surrogate, a reparse point that stands for another
// name, as links and junctions do.
constexpr DWORD kNameSurrogate = 0x20000000;
}  // namespace

os::IoResult<PinnedFolder> PinnedFolder::open(const std::filesystem::path& dir) {
  // A junction or symbolic link at the last step is opened itself, never what it points to.
  HANDLE h = CreateFileW(dir.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(os::last_error());
  // Owned from here on, so each failing return below closes the handle through the destructor.
  PinnedFolder pinned(reinterpret_cast<std::intptr_t>(h), dir);
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) {
    return std::unexpected(os::last_error());
  }
  // Both tests are needed: the tag has meaning only with the reparse attribute, and reparse points
  // that are not surrogates are let through.
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (info.ReparseTag & kNameSurrogate)) {
    return std::unexpected(os::custom_error("folder is a link"));
  }
  // CreateFileW opens ordinary files with these flags too, so being a directory has to be checked.
  if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::unexpected(os::error_from_code(ERROR_DIRECTORY));
  BY_HANDLE_FILE_INFORMATION id{};
  if (!GetFileInformationByHandle(h, &id)) return std::unexpected(os::last_error());
  pinned.id_ = FolderId{id.dwVolumeSerialNumber, id.nFileIndexHigh, id.nFileIndexLow};
  return pinned;
}

PinnedFolder::~PinnedFolder() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace varnel::helper
