/*
 * Copies a disk's fields into a ticket and writes the ticket as JSON. The device object is first
 * built as its own text and then embedded in the outer object. Both writers append, so a caller
 * that wants only the record passes an empty string.
 */
#include "launch/ticket.hpp"

#include "json/write.hpp"

namespace varnel {

std::string_view serialize_ticket_mode(TicketMode mode) {
  return mode == TicketMode::file_test ? "file_test" : "device";
}

TicketDevice ticket_device_from(const Device& d) {
  // The values are matched by position, so they must follow TicketDevice's field order; two
  // swapped strings would still compile.
  return TicketDevice{d.position_id, d.os_path, d.model, d.serial, d.capacity_bytes, d.bus};
}

void serialize_ticket_device(const TicketDevice& d, std::string& out) {
  json::Writer w;
  w.begin_object()
      .key("position_id").string(d.position_id)
      .key("os_path").string(d.os_path)
      .key("model").string(d.model)
      .key("serial").opt_string(d.serial)
      .key("capacity_bytes").opt_u64(d.capacity_bytes)
      .key("bus").string(serialize_media_bus(d.bus))
      .end_object();
  out += w.str();
}

void serialize_ticket(const Ticket& t, std::string& out) {
  std::string device;
  serialize_ticket_device(t.device, device);
  json::Writer w;
  w.begin_object()
      .key("ticket_id").string(t.ticket_id)
      .key("issued_at_unix").u64(t.issued_at_unix)
      .key("ttl_secs").u64(t.ttl_secs)
      .key("pipe_name").string(t.pipe_name)
      .key("parent_pid").u64(t.parent_pid)
      .key("user_uid").u64(t.user_uid)
      .key("token_hash").string(t.token_hash)
      .key("device").raw(device)
      .key("mode").string(serialize_ticket_mode(t.mode))
      .key("expect_bytes").u64(t.expect_bytes)
      .key("expect_uncompressed_sha256").string(t.expect_uncompressed_sha256)
      .end_object();
  out += w.str();
}

}  // namespace varnel
