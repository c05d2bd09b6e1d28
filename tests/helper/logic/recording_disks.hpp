#pragma once
// A disk system that records every call in order and fails the calls it is told to.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disk_system.hpp"
#include "fakes.hpp"

namespace varnel::helper {

// Records every call in order; fails the calls it is told to.
class RecordingDisks : public DiskSystem {
 public:
  struct Disk : RawDisk {
    RecordingDisks& owner;
    std::uint32_t sector;
    testing::MemoryTarget mem;
    Disk(RecordingDisks& o, std::uint32_t s) : owner(o), sector(s) { owner.disk_open = true; }
    ~Disk() override {
      owner.log.push_back("close disk");
      owner.disk_open = false;
    }
    os::IoResult<std::size_t> read(std::span<std::byte> b) override { return mem.read(b); }
    os::IoResult<std::size_t> write(std::span<const std::byte> d) override { return mem.write(d); }
    os::IoResult<std::uint64_t> seek(SeekOrigin o, std::int64_t off) override { return mem.seek(o, off); }
    os::IoResult<void> sync() override { return mem.sync(); }
    std::uint32_t bytes_per_sector() override { return sector; }
    std::intptr_t native_handle() const override { return -1; }
  };

  // As the systems do: a volume this system holds open is not listed again (Windows: it keeps its
  // letter), or a volume dismounted is gone from the list (Linux: a detached mount).
  std::vector<std::string> volume_names() override {
    std::vector<std::string> out;
    for (const auto& n : names) {
      if (gone_when_dismounted || std::find(handles.begin(), handles.end(), n) == handles.end()) out.push_back(n);
    }
    return out;
  }
  std::vector<std::uint32_t> volume_disk_numbers(std::string_view v) override { return extents[std::string(v)]; }
  std::expected<VolumeHandle, int> open_volume(std::string_view v) override {
    log.push_back("open " + std::string(v));
    if (fail.contains("open " + std::string(v))) {
      const int e = fail["open " + std::string(v)];
      if (e == kVolumeGone) std::erase(names, std::string(v));
      return std::unexpected(e);
    }
    handles.push_back(std::string(v));
    return static_cast<VolumeHandle>(handles.size() - 1);
  }
  std::expected<void, int> lock_volume(VolumeHandle h) override { return step("lock ", h); }
  std::expected<void, int> dismount_volume(VolumeHandle h) override {
    auto r = step("dismount ", h);
    if (r && gone_when_dismounted) names.erase(std::find(names.begin(), names.end(), handles[static_cast<std::size_t>(h)]));
    return r;
  }
  void close_volume(VolumeHandle h) override { log.push_back("close " + handles[static_cast<std::size_t>(h)]); }
  std::expected<std::unique_ptr<RawDisk>, int> open_raw_disk(std::string_view path) override {
    log.push_back("open disk " + std::string(path));
    if (raw_error) return std::unexpected(raw_error);
    return std::make_unique<Disk>(*this, sector);
  }

  std::vector<std::string> holders(const Device&, std::uint32_t number, bool with_mounts) override {
    log.push_back(std::string(with_mounts ? "holders with mounts of " : "holders of ") + std::to_string(number));
    if (!with_mounts) return others;
    return disk_open ? while_held : mounts_left;
  }
  HelperResult<Device> held_disk(RawDisk&, const Device& judged, const DiskListing& list_now) override {
    log.push_back("held disk");
    if (held_error) return std::unexpected(*held_error);
    if (list_now) {
      auto listed = list_now();
      if (listed && !listed->empty()) return listed->front();
    }
    return judged;
  }

  std::expected<void, int> step(const std::string& what, VolumeHandle h) {
    std::string entry = what + handles[static_cast<std::size_t>(h)];
    log.push_back(entry);
    if (fail.contains(entry)) return std::unexpected(fail[entry]);
    return {};
  }

  std::vector<std::string> names;
  std::map<std::string, std::vector<std::uint32_t>> extents;
  std::map<std::string, int> fail;
  int raw_error = 0;
  std::uint32_t sector = 512;
  std::vector<std::string> others;      // holders other than mounts
  std::vector<std::string> mounts_left;  // what holds it once its volumes are taken
  std::vector<std::string> while_held;   // what holds it once the raw disk is open
  std::optional<HelperError> held_error;
  bool disk_open = false;
  bool gone_when_dismounted = false;
  std::vector<std::string> handles;
  std::vector<std::string> log;
};

}  // namespace varnel::helper
