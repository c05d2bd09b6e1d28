/*
 * Takes a disk on Windows by opening each of its volumes, then locking and dismounting it through
 * the same handle, before the raw disk is opened. Volume handles stay open after the dismount,
 * because closing one gives up its lock and lets Windows mount the volume again. The open handles
 * are remembered with their letters, so a repeated listing gives only volumes still to be taken.
 * Once the raw disk is open, its identity is read from the handle rather than from its path.
 */
#include <windows.h>
#include <winioctl.h>

#include <algorithm>

#include "disk_system.hpp"
#include "enumerate/build_device.hpp"
#include "enumerate/disk_queries.hpp"
#include "enumerate/enumerator.hpp"
#include "enumerate/list_target_disks.hpp"
#include "native_target.hpp"
#include "os/wide.hpp"

namespace varnel::helper {

namespace {

class WindowsDisks final : public DiskSystem {
 public:
  std::vector<std::string> volume_names() override {
    // A dismounted volume keeps its letter while its locked handle is held.
    std::vector<std::string> names;
    for (std::string& letter : list_drive_letters()) {
      if (std::none_of(held_.begin(), held_.end(), [&](const auto& h) { return h.second == letter; })) {
        names.push_back(std::move(letter));
      }
    }
    return names;
  }
  std::vector<std::uint32_t> volume_disk_numbers(std::string_view volume) override {
    // Qualified to reach the free function; the bare name would find this method and call itself
    // without end.
    return varnel::volume_disk_numbers(volume);
  }
  std::expected<VolumeHandle, int> open_volume(std::string_view volume) override {
    // "E:" becomes \\.\E:, which names the volume itself; a trailing backslash would name its root
    // folder.
    std::wstring path = os::to_wide("\\\\.\\" + std::string(volume));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return std::unexpected(static_cast<int>(GetLastError()));
    // Recorded at once, since open_disk_locked lists the volumes again after each round and would
    // otherwise meet this letter a second time.
    held_.emplace_back(reinterpret_cast<VolumeHandle>(h), std::string(volume));
    return reinterpret_cast<VolumeHandle>(h);
  }
  std::expected<void, int> lock_volume(VolumeHandle v) override { return control(v, FSCTL_LOCK_VOLUME); }
  std::expected<void, int> dismount_volume(VolumeHandle v) override { return control(v, FSCTL_DISMOUNT_VOLUME); }
  // Forgetting the entry lets volume_names offer the letter again.
  void close_volume(VolumeHandle v) override {
    CloseHandle(reinterpret_cast<HANDLE>(v));
    std::erase_if(held_, [v](const auto& h) { return h.first == v; });
  }
  std::expected<std::unique_ptr<RawDisk>, int> open_raw_disk(std::string_view os_path) override {
    std::wstring path = os::to_wide(os_path);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return std::unexpected(static_cast<int>(GetLastError()));
    return adopt_native_target(reinterpret_cast<std::intptr_t>(h), true);
  }
  std::vector<std::string> holders(const Device&, std::uint32_t, bool) override { return {}; }
  HelperResult<Device> held_disk(RawDisk& disk, const Device& judged, const DiskListing&) override {
    // Disk numbers move when media are swapped: what counts is what the handle holds now.
    const auto q = borrow_query_handle(disk.native_handle());
    const auto number = disk_number_of(*q);
    const auto described = describe_disk(*q);
    if (!number || !described) {
      return helper_fail("RK-HELPER-MISMATCH", "the disk opened at " + judged.os_path + " does not describe itself");
    }
    // Starts from the judged record, so fields the handle cannot tell, such as os_path, carry
    // over; the identity fields below are overwritten, and the caller's check then runs on the
    // result.
    Device held = judged;
    held.position_id = position_id_for(*number);
    held.model = described->info.model;
    held.serial = described->info.serial;
    held.capacity_bytes = described->capacity;
    held.bus = bus_from_type(described->info.bus_type, described->info.removable);
    held.removable = described->info.removable;
    return held;
  }

 private:
  std::vector<std::pair<VolumeHandle, std::string>> held_;  // open volume handles and their names

  static std::expected<void, int> control(VolumeHandle v, DWORD code) {
    DWORD got = 0;
    // The byte count goes unused, but Windows requires the pointer when no OVERLAPPED is passed.
    if (!DeviceIoControl(reinterpret_cast<HANDLE>(v), code, nullptr, 0, nullptr, 0, &got, nullptr)) {
      return std::unexpected(static_cast<int>(GetLastError()));
    }
    return {};
  }
};

}  // namespace

// Built on the first call and shared by all callers, along with its list of held volumes.
DiskSystem& platform_disk_system() {
  static WindowsDisks disks;
  return disks;
}

}  // namespace varnel::helper
