#include "ticket_reader.hpp"

#include "json/read.hpp"
#include "json/record.hpp"

namespace varnel::helper {

namespace {

using json::ReadResult;
using json::Value;

#define READ_FIELD(dst, expr)                          \
  do {                                                 \
    auto r_ = (expr);                                  \
    if (!r_) return std::unexpected(r_.error());       \
    dst = std::move(*r_);                              \
  } while (0)

ReadResult<TicketMode> read_mode(const Value& v) {
  auto i = json::get_variant(v, {"file_test", "device"});
  if (!i) return std::unexpected(i.error());
  return *i == 0 ? TicketMode::file_test : TicketMode::device;
}

ReadResult<TicketDevice> read_device(const Value& v) {
  auto rec = json::read_record(v, "struct TicketDevice",
                               {{"position_id"}, {"os_path"}, {"model"}, {"serial", false}, {"capacity_bytes", false},
                                {"bus"}});
  if (!rec) return std::unexpected(rec.error());
  TicketDevice d;
  READ_FIELD(d.position_id, json::get_string(*(*rec)[0]));
  READ_FIELD(d.os_path, json::get_string(*(*rec)[1]));
  READ_FIELD(d.model, json::get_string(*(*rec)[2]));
  READ_FIELD(d.serial, json::get_optional((*rec)[3], json::get_string));
  READ_FIELD(d.capacity_bytes, json::get_optional((*rec)[4], json::get_u64));
  READ_FIELD(d.bus, read_media_bus(*(*rec)[5]));
  return d;
}

ReadResult<Ticket> read_ticket(const Value& v) {
  auto rec = json::read_record(v, "struct Ticket",
                               {{"ticket_id"}, {"issued_at_unix"}, {"ttl_secs"}, {"pipe_name"}, {"parent_pid"},
                                {"user_uid"}, {"token_hash"}, {"device"}, {"mode"}, {"expect_bytes"},
                                {"expect_uncompressed_sha256"}});
  if (!rec) return std::unexpected(rec.error());
  const auto& f = *rec;
  Ticket t;
  READ_FIELD(t.ticket_id, json::get_string(*f[0]));
  READ_FIELD(t.issued_at_unix, json::get_u64(*f[1]));
  READ_FIELD(t.ttl_secs, json::get_u64(*f[2]));
  READ_FIELD(t.pipe_name, json::get_string(*f[3]));
  READ_FIELD(t.parent_pid, json::get_u32(*f[4]));
  READ_FIELD(t.user_uid, json::get_u32(*f[5]));
  READ_FIELD(t.token_hash, json::get_string(*f[6]));
  READ_FIELD(t.device, read_device(*f[7]));
  READ_FIELD(t.mode, read_mode(*f[8]));
  READ_FIELD(t.expect_bytes, json::get_u64(*f[9]));
  READ_FIELD(t.expect_uncompressed_sha256, json::get_string(*f[10]));
  return t;
}

#undef READ_FIELD

}  // namespace

std::expected<Ticket, std::string> parse_ticket(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error().text());
  auto t = read_ticket(*doc);
  if (!t) return std::unexpected(t.error().text());
  return std::move(*t);
}

}  // namespace varnel::helper
