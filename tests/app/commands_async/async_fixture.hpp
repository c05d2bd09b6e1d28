#pragma once
// What the tests of the asynchronous commands share: an application handle that records the
// events, a runtime that runs the tasks on the calling side, a disk list of the test's own, the
// working directory and helper path set through the environment, and a catalog with one image.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog.hpp"
#include "commands/command_spec.hpp"
#include "enumerate/enumerator.hpp"
#ifdef _WIN32
#include "os/wide.hpp"
#endif
#include "runtime/app_handle.hpp"
#include "runtime/task_runtime.hpp"
#include "state/app_state.hpp"

namespace varnel::app::testing {

// UTF-8 values; on Windows through the wide environment, so that any path survives.
inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  _wputenv_s(os::to_wide(name).c_str(), os::to_wide(value).c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}
inline void unset_env(const char* name) {
#ifdef _WIN32
  _wputenv_s(os::to_wide(name).c_str(), L"");
#else
  unsetenv(name);
#endif
}

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

class RecordingApp final : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::function<void(const Event&)> hook;
    Event e{std::string(event), std::move(payload_json)};
    {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      hook = on_event;
    }
    if (hook) hook(e);
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> events(std::string_view name) const {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // Runs on the emitting thread after the event was recorded.
  std::function<void(const Event&)> on_event;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Tasks run at once on the caller's thread; blocking work still gets a thread of its own.
class InlineRuntime final : public TaskRuntime {
 public:
  void spawn(std::function<void()> task) override { task(); }
};

// A disk list that the test changes at will.
class ListedDisks {
 public:
  std::vector<Device> devices;
  int enumerations = 0;

  DiskEnumeratorFactory factory() {
    return [this](const std::filesystem::path&) { return std::unique_ptr<DiskEnumerator>(new Enumerator(*this)); };
  }

 private:
  struct Enumerator final : DiskEnumerator {
    explicit Enumerator(ListedDisks& d) : disks(d) {}
    Result<std::vector<Device>> enumerate() override {
      ++disks.enumerations;
      return disks.devices;
    }
    ListedDisks& disks;
  };
};

// A removable USB disk that every media rule accepts.
inline Device usb_disk(std::string position_id, std::string os_path, std::uint64_t capacity) {
  Device d;
  d.position_id = std::move(position_id);
  d.os_path = std::move(os_path);
  d.model = "Test Card Reader";
  d.serial = "SN-0001";
  d.capacity_bytes = capacity;
  d.bus = MediaBus::usb;
  d.removable = true;
  return d;
}

// The catalog's "os" entry for a zip (one file, "os.zip", at the maker's address) that holds
// `image`; the digests are left to the caller, who has the bytes.
inline ImageEntry zipped_os_entry(std::uint64_t zip_bytes, std::uint64_t image_bytes) {
  ImageEntry e;
  e.kind = "os";
  e.version = "1.0";
  e.file = "os.zip";
  e.url = "https://download.corvane.com/downloads/corvane-os/os.zip";
  e.format = "zip-single";
  e.size_bytes = zip_bytes;
  e.uncompressed_bytes = image_bytes;
  return e;
}

inline Catalog one_image_catalog(const std::string& model_id, ImageEntry image) {
  Model m;
  m.id = model_id;
  m.name_key = "model.test";
  m.min_media_bytes = 0;
  m.images.push_back(std::move(image));
  return Catalog{1, "2026-01-01T00:00:00Z", {std::move(m)}};
}

// The wizard as wizard_select_model and wizard_select_media leave it for this disk.
inline void select(AppState& state, const std::string& model_id, const Device& disk) {
  std::lock_guard lock(state.wizard->mutex);
  Wizard& w = state.wizard->wizard;
  w.model_id = model_id;
  w.media_position_id = disk.position_id;
  w.step = WizardStep::download;
  state.wizard->chosen_medium = ChosenMedium{disk.position_id, disk.model, disk.serial, disk.capacity_bytes, disk.bus};
}

inline Wizard wizard_of(AppState& state) {
  std::lock_guard lock(state.wizard->mutex);
  return state.wizard->wizard;
}

}  // namespace varnel::app::testing
