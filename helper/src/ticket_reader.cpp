/*
 * Turns the ticket's JSON text into a Ticket, or into an error text. parse_ticket gives
 * read_ticket to the document reader; read_ticket and read_device each pass json::read_fields a
 * table of keys and a callback that stores the value for a key's index. A table's order and the
 * case numbers of its callback must therefore change together. An error passes up through the
 * std::expected results until parse_ticket makes it text.
 */
#include "ticket_reader.hpp"

#include "json/read.hpp"
#include "json/record.hpp"

namespace varnel::helper {

namespace {

using json::ReadResult;
using json::Value;

// Evaluates expr once and, on failure, returns from the enclosing function or lambda, so it fits
// only where the return type can take that error. The do/while makes it one statement; the break
// after each use belongs to the switch.
#define READ_FIELD(dst, expr)                          \
  do {                                                 \
    auto r_ = (expr);                                  \
    if (!r_) return std::unexpected(r_.error());       \
    dst = std::move(*r_);                              \
  } while (0)

// get_variant gives the index of the matching text, so the order of this list decides the mode: 0
// is file_test, and any other index becomes device. A third text would need its own branch.
ReadResult<TicketMode> read_mode(const Value& v) {
  auto i = json::get_variant(v, {"file_test", "device"});
  if (!i) return std::unexpected(i.error());
  return *i == 0 ? TicketMode::file_test : TicketMode::device;
}

// The position here is the case number in read_device: "model" is 2 and "bus", at 5, takes the
// default branch. The two entries marked false are the ones read through get_optional.
constexpr json::Field kDeviceFields[] = {{"position_id"}, {"os_path"}, {"model"}, {"serial", false},
                                         {"capacity_bytes", false}, {"bus"}};

// Indices run from 0 to 10, and the last key is read by the default branch of read_ticket. A key
// added without a case of its own would land there too and overwrite the hash.
constexpr json::Field kTicketFields[] = {{"ticket_id"}, {"issued_at_unix"}, {"ttl_secs"}, {"pipe_name"},
                                         {"parent_pid"}, {"user_uid"}, {"token_hash"}, {"device"},
                                         {"mode"}, {"expect_bytes"}, {"expect_uncompressed_sha256"}};

// Each field's value is read where its key stands, so the first fault in the text is the one named.
ReadResult<TicketDevice> read_device(const Value& v) {
  TicketDevice d;
  auto field = [&d](std::size_t i, const Value& f) -> ReadResult<void> {
    switch (i) {
      case 0: READ_FIELD(d.position_id, json::get_string(f)); break;
      case 1: READ_FIELD(d.os_path, json::get_string(f)); break;
      case 2: READ_FIELD(d.model, json::get_string(f)); break;
      case 3: READ_FIELD(d.serial, json::get_optional(&f, json::get_string)); break;
      case 4: READ_FIELD(d.capacity_bytes, json::get_optional(&f, json::get_u64)); break;
      default: READ_FIELD(d.bus, read_media_bus(f)); break;
    }
    return {};
  };
  // d is returned only when the whole object was read, so a half-filled device never leaves this
  // function.
  if (auto r = json::read_fields(v, "struct TicketDevice", kDeviceFields, field); !r) return std::unexpected(r.error());
  return d;
}

ReadResult<Ticket> read_ticket(const Value& v) {
  Ticket t;
  auto field = [&t](std::size_t i, const Value& f) -> ReadResult<void> {
    switch (i) {
      case 0: READ_FIELD(t.ticket_id, json::get_string(f)); break;
      case 1: READ_FIELD(t.issued_at_unix, json::get_u64(f)); break;
      case 2: READ_FIELD(t.ttl_secs, json::get_u64(f)); break;
      case 3: READ_FIELD(t.pipe_name, json::get_string(f)); break;
      case 4: READ_FIELD(t.parent_pid, json::get_u32(f)); break;
      case 5: READ_FIELD(t.user_uid, json::get_u32(f)); break;
      case 6: READ_FIELD(t.token_hash, json::get_string(f)); break;
      case 7: READ_FIELD(t.device, read_device(f)); break;
      case 8: READ_FIELD(t.mode, read_mode(f)); break;
      case 9: READ_FIELD(t.expect_bytes, json::get_u64(f)); break;
      default: READ_FIELD(t.expect_uncompressed_sha256, json::get_string(f)); break;
    }
    return {};
  };
  if (auto r = json::read_fields(v, "struct Ticket", kTicketFields, field); !r) return std::unexpected(r.error());
  return t;
}

#undef READ_FIELD

}  // namespace

// Only the form is judged here. Values such as issued_at_unix, ttl_secs and token_hash come back
// as read, for the caller to check.
std::expected<Ticket, std::string> parse_ticket(std::string_view text) {
  auto t = json::read_document(text, read_ticket);
  if (!t) return std::unexpected(t.error().text());
  return std::move(*t);
}

}  // namespace varnel::helper
