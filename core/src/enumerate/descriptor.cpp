/*
 * Decodes the raw bytes of a storage device descriptor into model, serial, bus type and removable
 * flag, and maps the bus type to a MediaBus. Numbers are read at fixed places in the header; the
 * texts lie wherever the offsets in that header point, so each offset is checked before use.
 */
#include "enumerate/descriptor.hpp"

#include <algorithm>

#include "enumerate/le_bytes.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace varnel {

std::optional<std::string> descriptor_text(std::span<const std::uint8_t> reply, std::size_t length,
                                           std::uint32_t offset) {
  length = std::min(length, reply.size());
  if (offset == 0 || offset >= length) return std::nullopt;
  auto begin = reply.begin() + offset, end = reply.begin() + static_cast<std::ptrdiff_t>(length);
  auto nul = std::find(begin, end, std::uint8_t{0});
  // Without a NUL before the end the text may be cut short, so it is dropped rather than returned
  // in part.
  if (nul == end) return std::nullopt;
  std::string raw(begin, nul);
  // Fixed-width vendor and product fields are often padded with blanks; one holding only blanks
  // counts as absent.
  std::string trimmed(text::trim(text::from_utf8_lossy(raw)));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string compose_model(const std::optional<std::string>& vendor, const std::optional<std::string>& product) {
  if (vendor && product) return *vendor + " " + *product;
  if (vendor) return *vendor;
  if (product) return *product;
  return "Unknown Media";
}

std::optional<StorageDescriptorInfo> parse_storage_descriptor(std::span<const std::uint8_t> reply,
                                                              std::size_t length) {
  length = std::min(length, reply.size());
  // At least 36 bytes from here on, so the last fixed read, bytes 28 to 31, stays inside the
  // reply.
  if (length <= 35) return std::nullopt;
  StorageDescriptorInfo info;
  info.removable = reply[10] != 0;
  auto vendor = descriptor_text(reply, length, le_u32(reply, 12));
  auto product = descriptor_text(reply, length, le_u32(reply, 16));
  info.serial = descriptor_text(reply, length, le_u32(reply, 24));
  info.bus_type = le_u32(reply, 28);
  info.model = compose_model(vendor, product);
  return info;
}

MediaBus bus_from_type(std::uint32_t type, bool removable) {
  switch (type) {
    case bus_type::usb: return MediaBus::usb;
    case bus_type::sd:
    case bus_type::mmc: return MediaBus::sd_reader;
    case bus_type::unknown:
    case bus_type::virtual_bus:
    case bus_type::file_backed_virtual: return MediaBus::unknown;
    // Types such as SATA or NVMe land here, and only the removable flag tells them apart.
    default: return removable ? MediaBus::unknown : MediaBus::internal;
  }
}

}  // namespace varnel
