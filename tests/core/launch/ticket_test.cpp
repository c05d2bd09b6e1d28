/*
 * Pins the JSON text of a ticket byte for byte and the rule that names the helper's log after the
 * ticket file. One sample ticket feeds the serializer tests, which change single fields where they
 * need another form.
 */
#include "launch/ticket.hpp"

#include <gtest/gtest.h>

#include "json/read.hpp"
#include "launch/helper_log.hpp"

namespace varnel {
namespace {

// The values are picked for the writer's special cases: backslashes and quotes to escape, a zero
// uid, and two optional fields left empty.
Ticket sample_ticket() {
  Ticket t;
  t.ticket_id = "qn-00112233445566778899aabbccddeeff";
  t.issued_at_unix = 1700000000;
  t.ttl_secs = 300;
  t.pipe_name = "\\\\.\\pipe\\varnel-00112233445566778899aabbccddeeff";
  t.parent_pid = 4242;
  t.user_uid = 0;
  t.token_hash = "ab";
  t.device = TicketDevice{"PhysicalDrive2", "\\\\.\\PhysicalDrive2", "Card \"X\"", std::nullopt, std::nullopt,
                          MediaBus::sd_reader};
  t.mode = TicketMode::device;
  t.expect_bytes = 1024;
  t.expect_uncompressed_sha256 = "cd";
  return t;
}

TEST(Ticket, ExactText) {
  // The text already in the string must survive: the serializer appends.
  std::string out = "prefix:";
  serialize_ticket(sample_ticket(), out);
  // Key order and the lack of spaces are part of the expectation. Empty optionals are written as
  // null, not left out.
  EXPECT_EQ(out,
            "prefix:"
            R"({"ticket_id":"qn-00112233445566778899aabbccddeeff","issued_at_unix":1700000000,"ttl_secs":300,)"
            R"("pipe_name":"\\\\.\\pipe\\varnel-00112233445566778899aabbccddeeff","parent_pid":4242,"user_uid":0,)"
            R"("token_hash":"ab","device":{"position_id":"PhysicalDrive2","os_path":"\\\\.\\PhysicalDrive2",)"
            R"("model":"Card \"X\"","serial":null,"capacity_bytes":null,"bus":"sd_reader"},"mode":"device",)"
            R"("expect_bytes":1024,"expect_uncompressed_sha256":"cd"})");

  Ticket t = sample_ticket();
  t.mode = TicketMode::file_test;
  t.device.serial = "SN1";
  // A capacity of 0 is present, so it is written as 0 and not as null.
  t.device.capacity_bytes = 0;
  std::string device;
  serialize_ticket_device(t.device, device);
  EXPECT_EQ(device, R"({"position_id":"PhysicalDrive2","os_path":"\\\\.\\PhysicalDrive2","model":"Card \"X\"",)"
                    R"("serial":"SN1","capacity_bytes":0,"bus":"sd_reader"})");
  std::string text;
  serialize_ticket(t, text);
  EXPECT_NE(text.find(R"("mode":"file_test")"), std::string::npos);
}

TEST(Ticket, PipeNameReadsBackWithSingleBackslashes) {
  std::string text;
  serialize_ticket(sample_ticket(), text);
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("pipe_name")->str, "\\\\.\\pipe\\varnel-00112233445566778899aabbccddeeff");
}

TEST(HelperLogPath, NamedAfterTheTicket) {
  const std::filesystem::path dir = std::filesystem::path("work") / "dir";
  struct Case {
    std::filesystem::path ticket;
    std::filesystem::path log;
  } cases[] = {
      {dir / "ticket-0123abcd.json", dir / "helper-0123abcd.log"},
      {dir / "job.json", dir / "job.helper.log"},
      {dir / "ticket-.json", dir / "helper-.log"},
      {dir / "ticket.json", dir / "ticket.helper.log"},
      {dir / "ticket-a.b.json", dir / "helper-a.b.log"},
      {"ticket-1.json", "helper-1.log"},
      {dir / ".json", dir / ".json.helper.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(helper_log_path(c.ticket), c.log) << c.ticket;
  // Nothing usable as a stem.
  EXPECT_EQ(helper_log_path(dir / ""), dir / "ticket.helper.log");
}

#ifndef _WIN32
// The byte 0xFF never occurs in UTF-8, so this stem counts as unusable and the fixed name is
// taken, although the "ticket-" prefix is there.
TEST(HelperLogPath, InvalidUtf8Stem) {
  EXPECT_EQ(helper_log_path(std::filesystem::path("/w/ticket-\xff.json")), std::filesystem::path("/w/ticket.helper.log"));
}
#endif

}  // namespace
}  // namespace varnel
