#pragma once
// The one-shot ticket that hands one write job from the application to the helper, and its
// JSON writer (compact, keys in declaration order, absent optionals written as null).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "enumerate/device.hpp"

namespace varnel {

enum class TicketMode { file_test = 0, device = 1 };

// "file_test", "device".
std::string_view serialize_ticket_mode(TicketMode mode);

// The target disk as the application saw it when the user confirmed.
struct TicketDevice {
  std::string position_id;
  std::string os_path;
  std::string model;
  std::optional<std::string> serial;
  std::optional<std::uint64_t> capacity_bytes;
  MediaBus bus = MediaBus::unknown;
  bool operator==(const TicketDevice&) const = default;
};

struct Ticket {
  std::string ticket_id;           // "qn-" + ID
  std::uint64_t issued_at_unix = 0;
  std::uint64_t ttl_secs = 0;
  std::string pipe_name;           // "\\.\pipe\varnel-" + ID
  std::uint32_t parent_pid = 0;
  std::uint32_t user_uid = 0;
  std::string token_hash;          // sha256_hex of the token text
  TicketDevice device;
  TicketMode mode = TicketMode::device;
  std::uint64_t expect_bytes = 0;
  std::string expect_uncompressed_sha256;
  bool operator==(const Ticket&) const = default;
};

// The device fields copied from an enumerated disk.
TicketDevice ticket_device_from(const Device& d);

// Append the JSON text of the record to `out`.
void serialize_ticket_device(const TicketDevice& d, std::string& out);
void serialize_ticket(const Ticket& t, std::string& out);

}  // namespace varnel
