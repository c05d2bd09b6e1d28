/*
 * Answers the disk enumeration's questions through Win32 calls. One class runs control codes on a
 * device handle, the other looks up drives, volumes and free space and opens the handles the first
 * one wraps. The functions at the end build a fresh query object per call and pass it to the
 * overloads that take one, so no state is kept between calls. Paths come in as narrow text and are
 * widened just before the Win32 call.
 */
#include <windows.h>

#include "enumerate/enumerator.hpp"
#include "enumerate/list_target_disks.hpp"
#include "os/wide.hpp"

namespace varnel {

namespace {

// Closes its handle on destruction only when it owns it. Copying is deleted because two owning
// copies would close the same handle twice.
class WindowsQueryHandle final : public QueryHandle {
 public:
  WindowsQueryHandle(HANDLE h, bool owned) : h_(h), owned_(owned) {}
  ~WindowsQueryHandle() override {
    if (owned_) CloseHandle(h_);
  }
  WindowsQueryHandle(const WindowsQueryHandle&) = delete;
  WindowsQueryHandle& operator=(const WindowsQueryHandle&) = delete;

  std::optional<std::vector<std::uint8_t>> control(std::uint32_t code, std::span<const std::uint8_t> input,
                                                   std::size_t output_size) override {
    std::vector<std::uint8_t> out(output_size);
    std::vector<std::uint8_t> in(input.begin(), input.end());
    DWORD returned = 0;
    if (!DeviceIoControl(h_, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()), out.data(),
                         static_cast<DWORD>(out.size()), &returned, nullptr)) {
      return std::nullopt;
    }
    // Cuts the buffer to the bytes the device wrote, so a caller can judge a short reply by its
    // size: 12 bytes returned into a 1024-byte buffer leave a vector of 12.
    out.resize(std::min<std::size_t>(returned, output_size));
    return out;
  }

 private:
  HANDLE h_;
  bool owned_;
};

class WindowsDiskQueries final : public DiskQueries {
 public:
  std::optional<std::u16string> windows_directory() override {
    std::u16string buf(kNameBufferUnits, u'\0');
    UINT n = GetWindowsDirectoryW(reinterpret_cast<wchar_t*>(buf.data()), static_cast<UINT>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n > buf.size()) {
      // Too long for the usual buffer: the answer is the size needed, NUL included.
      buf.assign(n, u'\0');
      n = GetWindowsDirectoryW(reinterpret_cast<wchar_t*>(buf.data()), static_cast<UINT>(buf.size()));
      // On success the count leaves out the NUL, so it must be below the buffer size: with 300
      // units needed, the second call fills 299. An equal or larger count means the text still did
      // not fit.
      if (n == 0 || n >= buf.size()) return std::nullopt;
    }
    buf.resize(n);
    return buf;
  }

  std::uint32_t logical_drives() override { return GetLogicalDrives(); }

  std::unique_ptr<QueryHandle> open_for_query(std::string_view path) override {
    std::wstring wide = os::to_wide(path);
    // Desired access 0 is enough for device queries and asks for no right to read or write data;
    // full sharing keeps other open handles from blocking the call.
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WindowsQueryHandle>(h, true);
  }

  std::uint32_t drive_type(std::string_view root) override {
    std::wstring wide = os::to_wide(root);
    return GetDriveTypeW(wide.c_str());
  }

  std::optional<VolumeNames> volume_information(std::string_view root) override {
    std::wstring wide = os::to_wide(root);
    VolumeNames names{std::u16string(kNameBufferUnits, u'\0'), std::u16string(kNameBufferUnits, u'\0')};
    if (!GetVolumeInformationW(wide.c_str(), reinterpret_cast<wchar_t*>(names.label.data()),
                               static_cast<DWORD>(kNameBufferUnits), nullptr, nullptr, nullptr,
                               reinterpret_cast<wchar_t*>(names.fs_name.data()),
                               static_cast<DWORD>(kNameBufferUnits))) {
      return std::nullopt;
    }
    // Both strings keep their full buffer length, so the text in each ends at its first NUL, not
    // at size().
    return names;
  }

  std::optional<FreeSpace> disk_free_space(std::string_view root) override {
    std::wstring wide = os::to_wide(root);
    ULARGE_INTEGER available, total, total_free;
    if (!GetDiskFreeSpaceExW(wide.c_str(), &available, &total, &total_free)) return std::nullopt;
    // `available` is the caller's share under disk quotas and is dropped; the free figure returned
    // counts the whole volume.
    return FreeSpace{total.QuadPart, total_free.QuadPart};
  }
};

}  // namespace

// The caller keeps ownership: the handle must stay open while the returned object is used, and is
// still the caller's to close.
std::unique_ptr<QueryHandle> borrow_query_handle(std::intptr_t handle) {
  return std::make_unique<WindowsQueryHandle>(reinterpret_cast<HANDLE>(handle), false);
}

std::vector<Device> list_target_disks(const std::filesystem::path& app_data_path) {
  WindowsDiskQueries q;
  return list_target_disks(q, os::from_wide(app_data_path.native()));
}

std::vector<std::string> list_drive_letters() {
  WindowsDiskQueries q;
  return list_drive_letters(q);
}

std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) {
  WindowsDiskQueries q;
  return volume_disk_numbers(q, volume);
}

}  // namespace varnel
