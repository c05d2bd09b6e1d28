/*
 * Gives MediaBus its two sets of names and writes disks and fingerprints as JSON. The name tables
 * are indexed by the enum's numeric value, and reading a bus goes the other way, from the matched
 * position back to the enum.
 */
#include "enumerate/device.hpp"

#include "json/record.hpp"
#include "json/write.hpp"

namespace varnel {

namespace {
// The order must follow MediaBus in both tables: internal is 3, so entry 3 must be its name. A new
// enumerator needs an entry in each, or the lookup runs past the end.
constexpr std::string_view kBusNames[] = {"usb", "sd_reader", "thunderbolt", "internal", "unknown"};
constexpr std::string_view kBusDisplay[] = {"Usb", "SdReader", "Thunderbolt", "Internal", "Unknown"};
}  // namespace

std::string_view serialize_media_bus(MediaBus bus) { return kBusNames[static_cast<int>(bus)]; }
std::string_view media_bus_display(MediaBus bus) { return kBusDisplay[static_cast<int>(bus)]; }

json::ReadResult<MediaBus> read_media_bus(const json::Value& v) {
  auto i = json::get_variant(v, kBusNames);
  if (!i) return std::unexpected(i.error());
  return static_cast<MediaBus>(*i);
}

std::string fingerprint_to_json(const VolumeFingerprint& f) {
  json::Writer w;
  w.begin_object();
  w.key("fs_kind").string(f.fs_kind);
  w.key("volume_label").opt_string(f.volume_label);
  w.key("used_bytes").opt_u64(f.used_bytes);
  w.end_object();
  // take() is called on an rvalue, so the writer is spent here and must not be used again.
  return std::move(w).take();
}

std::string device_to_json(const Device& d) {
  json::Writer w;
  w.begin_object();
  w.key("position_id").string(d.position_id);
  w.key("model").string(d.model);
  w.key("serial").opt_string(d.serial);
  w.key("capacity_bytes").opt_u64(d.capacity_bytes);
  w.key("bus").string(serialize_media_bus(d.bus));
  w.key("removable").boolean(d.removable);
  w.key("is_system").boolean(d.is_system);
  w.key("whole").boolean(d.whole);
  w.key("hosts_app_data").boolean(d.hosts_app_data);
  w.key("fingerprint");
  // The nested object is already finished JSON, so it goes in raw; string() would quote it as
  // text.
  if (d.fingerprint) w.raw(fingerprint_to_json(*d.fingerprint));
  else w.null();
  w.end_object();
  return std::move(w).take();
}

}  // namespace varnel
