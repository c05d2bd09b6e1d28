#include <windows.h>

#include "file_target.hpp"
#include "native_target.hpp"
#include "os/wide.hpp"

namespace varnel::helper {

namespace {
constexpr DWORD kNameSurrogate = 0x20000000;

// A plain on-disk file: not a directory, not a link or other name surrogate, not a device.
bool is_regular_file(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  if (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (info.ReparseTag & kNameSurrogate)) return false;
  return true;
}
}  // namespace

HelperResult<OpenedTarget> open_file_target(std::string_view os_path) {
  std::wstring wide = os::to_wide(os_path);
  // The link itself is opened, never what it points to, and nothing is emptied before the test.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return helper_fail("RK-WRITE-IO", "create target: " + os::last_error().text());
  if (!is_regular_file(h)) {
    CloseHandle(h);
    return helper_fail("RK-HELPER-DENIED", "filetest target is not a regular file");
  }
  FILE_END_OF_FILE_INFO eof{};
  if (!SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof)) {
    auto e = os::last_error();
    CloseHandle(h);
    return helper_fail("RK-WRITE-IO", "create target: " + e.text());
  }
  return OpenedTarget{adopt_native_target(reinterpret_cast<std::intptr_t>(h), false), 1};
}

}  // namespace varnel::helper
