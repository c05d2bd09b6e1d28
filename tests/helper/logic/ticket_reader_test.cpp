#include "ticket_reader.hpp"

#include <gtest/gtest.h>

namespace varnel::helper {
namespace {

const std::string kDevice =
    R"({"position_id":"PhysicalDrive2","os_path":"\\\\.\\PhysicalDrive2","model":"SD Card","serial":"AB12","capacity_bytes":31914983424,"bus":"sd_reader"})";

std::string ticket_with(const std::string& device = kDevice, const std::string& mode = R"("device")") {
  return R"({"ticket_id":"qn-0123","issued_at_unix":1700000000,"ttl_secs":300,"pipe_name":"\\\\.\\pipe\\varnel-0123","parent_pid":4242,"user_uid":0,"token_hash":"ab","device":)" +
         device + R"(,"mode":)" + mode + R"(,"expect_bytes":1000,"expect_uncompressed_sha256":"cd"})";
}

TEST(TicketReader, ReadsTheApplicationsTicket) {
  auto t = parse_ticket(ticket_with());
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->ticket_id, "qn-0123");
  EXPECT_EQ(t->issued_at_unix, 1700000000u);
  EXPECT_EQ(t->ttl_secs, 300u);
  EXPECT_EQ(t->pipe_name, "\\\\.\\pipe\\varnel-0123");
  EXPECT_EQ(t->parent_pid, 4242u);
  EXPECT_EQ(t->token_hash, "ab");
  EXPECT_EQ(t->device, (TicketDevice{"PhysicalDrive2", "\\\\.\\PhysicalDrive2", "SD Card", "AB12", 31914983424u,
                                     MediaBus::sd_reader}));
  EXPECT_EQ(t->mode, TicketMode::device);
  EXPECT_EQ(t->expect_bytes, 1000u);
  EXPECT_EQ(t->expect_uncompressed_sha256, "cd");
}

TEST(TicketReader, ToleratesOrderUnknownKeysArraysAndNulls) {
  const std::string shuffled =
      R"(  {"x":[1,{"y":null}],"mode":{"file_test":null},"expect_uncompressed_sha256":"cd","expect_bytes":0,)"
      R"("device":["file:/t","/t","",null,null,"usb"],"token_hash":"","user_uid":7,"z":"s","parent_pid":0,)"
      R"("pipe_name":"","ttl_secs":0,"issued_at_unix":0,"ticket_id":"","w":{"a":{"b":1}}}

)";
  auto t = parse_ticket(shuffled);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->mode, TicketMode::file_test);
  EXPECT_EQ(t->device, (TicketDevice{"file:/t", "/t", "", std::nullopt, std::nullopt, MediaBus::usb}));

  auto absent = parse_ticket(ticket_with(R"({"position_id":"a","os_path":"b","model":"c","capacity_bytes":0,"bus":"usb"})"));
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->device.serial, std::nullopt);
  EXPECT_EQ(absent->device.capacity_bytes, std::optional<std::uint64_t>(0));

  auto array_form = parse_ticket(R"(["i",1,2,"p",3,4,"h",["a","b","c","s",5,"thunderbolt"],"device",6,"d"])");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->device.bus, MediaBus::thunderbolt);
  EXPECT_EQ(array_form->expect_bytes, 6u);
}

TEST(TicketReader, RefusalsWithTheReadersMessages) {
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string t = ticket_with();
  struct Case {
    std::string text;
    std::string message_start;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {ticket_with(kDevice, R"("Device")"), "unknown variant `Device`, expected `file_test` or `device` at line 1"},
      {replace(t, R"("sd_reader")", R"("sd")"),
       "unknown variant `sd`, expected one of `usb`, `sd_reader`, `thunderbolt`, `internal`, `unknown` at line 1"},
      {replace(t, "4242", "4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1"},
      {replace(t, "4242", "-1"), "invalid value: integer `-1`, expected u32 at line 1"},
      {replace(t, "1700000000", "1.5"), "invalid type: floating point `1.5`, expected u64 at line 1"},
      {replace(t, R"("ttl_secs":300)", R"("ttl_secs":null)"), "invalid type: null, expected u64 at line 1"},
      {replace(t, R"("mode":"device")", R"("mode":"device","mode":"device")"), "duplicate field `mode` at line 1"},
      {replace(t, R"(,"expect_uncompressed_sha256":"cd")", ""), "missing field `expect_uncompressed_sha256` at line 1"},
      {replace(replace(t, R"("ticket_id":"qn-0123",)", ""), R"(,"mode":"device")", ""), "missing field `ticket_id`"},
      {replace(t, R"("model":"SD Card",)", ""), "missing field `model` at line 1"},
      {t + " {}", "trailing characters at line 1"},
      {t + "x", "trailing characters at line 1"},
      {R"(["i",1,2])", "invalid length 3, expected struct Ticket with 11 elements at line 1"},
      {ticket_with(R"(["a","b","c",null,null])"), "invalid length 5, expected struct TicketDevice with 6 elements"},
      {"42", "invalid type: integer `42`, expected struct Ticket at line 1"},
      {replace(t, R"("ticket_id":"qn-0123")", "\n\"ticket_id\": 5"), "invalid type: integer `5`, expected a string at line 2 column 14"},
  };
  for (const auto& c : cases) {
    auto r = parse_ticket(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.message_start)) << c.text << "\n  got: " << r.error();
  }
}

// Documents with more than one fault: the first one met while reading is named.
TEST(TicketReader, FirstFaultInReadingOrder) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {R"({"ticket_id":5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"ticket_id":5} x)", "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"mode":"Device","mode":)", "unknown variant `Device`, expected `file_test` or `device` at line 1 column 16"},
      {R"({"mode":"device","mode":5})", "duplicate field `mode` at line 1 column 23"},
      {R"(["a","abc"])", "invalid type: string \"abc\", expected u64 at line 1 column 10"},
      {R"({"device":{"bus":"sd","model":},"ticket_id":5})",
       "unknown variant `sd`, expected one of `usb`, `sd_reader`, `thunderbolt`, `internal`, `unknown` at line 1 column 21"},
      {ticket_with() + " x", "trailing characters at line 1 column " + std::to_string(ticket_with().size() + 2)},
  };
  for (const auto& c : cases) {
    auto r = parse_ticket(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace varnel::helper
