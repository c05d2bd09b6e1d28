#include <windows.h>
#include <winioctl.h>

#include "disk_system.hpp"
#include "enumerate/enumerator.hpp"
#include "native_target.hpp"
#include "os/wide.hpp"

namespace varnel::helper {

namespace {

class WindowsDisks final : public DiskSystem {
 public:
  std::vector<std::string> volume_names() override { return list_drive_letters(); }
  std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) override {
    return varnel::volume_disk_numbers(volume);
  }
  std::expected<VolumeHandle, int> open_volume(std::string_view volume) override {
    std::wstring path = os::to_wide("\\\\.\\" + std::string(volume));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return std::unexpected(static_cast<int>(GetLastError()));
    return reinterpret_cast<VolumeHandle>(h);
  }
  std::expected<void, int> lock_volume(VolumeHandle v) override { return control(v, FSCTL_LOCK_VOLUME); }
  std::expected<void, int> dismount_volume(VolumeHandle v) override { return control(v, FSCTL_DISMOUNT_VOLUME); }
  void close_volume(VolumeHandle v) override { CloseHandle(reinterpret_cast<HANDLE>(v)); }
  std::expected<std::unique_ptr<RawDisk>, int> open_raw_disk(std::string_view os_path) override {
    std::wstring path = os::to_wide(os_path);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return std::unexpected(static_cast<int>(GetLastError()));
    return adopt_native_target(reinterpret_cast<std::intptr_t>(h), true);
  }

 private:
  static std::expected<void, int> control(VolumeHandle v, DWORD code) {
    DWORD got = 0;
    if (!DeviceIoControl(reinterpret_cast<HANDLE>(v), code, nullptr, 0, nullptr, 0, &got, nullptr)) {
      return std::unexpected(static_cast<int>(GetLastError()));
    }
    return {};
  }
};

}  // namespace

DiskSystem& platform_disk_system() {
  static WindowsDisks disks;
  return disks;
}

}  // namespace varnel::helper
