/*
 * Checks how helper tickets are made, using real files in a temporary folder. One random id ties a
 * ticket together: it appears in the ticket id, the pipe name and the file name. The token is
 * handed back beside the ticket, which carries its hash. The remaining tests cover the parts
 * underneath: random bytes, exclusive creation of a protected file, and the clock reading in whole
 * seconds.
 */
#include "launch/prepared_ticket.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "launch/random.hpp"
#include "launch/ticket_file.hpp"
#include "core/launch/temp_dir.hpp"
#include "os/file.hpp"

namespace varnel {
namespace {

// Serial and capacity stay unset here, which the ticket test later expects to see written as null.
Device sample_device() {
  Device d;
  d.position_id = "PhysicalDrive3";
  d.os_path = "\\\\.\\PhysicalDrive3";
  d.model = "Reader";
  d.bus = MediaBus::usb;
  return d;
}

TEST(RandomBytes, GivesTheCountAsked) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two equal draws of 32 random bytes are too unlikely to make this check flaky.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(random_bytes(0)->size(), 0u);
}

TEST(PreparedTicket, WritesAFreshProtectedTicket) {
  test::TempDir tmp;
  const auto work = tmp.path() / "work" / "nested";
  auto a = prepare_helper_ticket(work, sample_device(), TicketMode::device, 4096, "EXPECTED");
  // The same arguments as for the first ticket, so any difference between the two comes from what
  // is drawn afresh on each call.
  auto b = prepare_helper_ticket(work, sample_device(), TicketMode::device, 4096, "EXPECTED");
  ASSERT_TRUE(a) << a.error().debug();
  ASSERT_TRUE(b) << b.error().debug();

  const std::regex hex32("[0-9a-f]{32}"), hex64("[0-9a-f]{64}");
  // Skips the three characters of "qn-", leaving the 32 hex digits that the pipe and file names
  // repeat.
  const std::string id = a->ticket.ticket_id.substr(3);
  EXPECT_TRUE(a->ticket.ticket_id.starts_with("qn-"));
  EXPECT_TRUE(std::regex_match(id, hex32)) << id;
  EXPECT_TRUE(std::regex_match(a->token, hex64));
  EXPECT_EQ(a->ticket.pipe_name, "\\\\.\\pipe\\varnel-" + id);
  EXPECT_EQ(a->pipe_name, a->ticket.pipe_name);
  EXPECT_TRUE(a->ticket_path.is_absolute());
  EXPECT_EQ(a->ticket_path, std::filesystem::absolute(work) / ("ticket-" + id + ".json"));
  EXPECT_EQ(a->ticket.ttl_secs, 300u);
  EXPECT_EQ(a->ticket.user_uid, 0u);
  EXPECT_EQ(a->ticket.expect_bytes, 4096u);
  EXPECT_EQ(a->ticket.expect_uncompressed_sha256, "EXPECTED");
  EXPECT_EQ(a->ticket.device, ticket_device_from(sample_device()));
  EXPECT_GT(a->ticket.parent_pid, 0u);
  EXPECT_GT(a->ticket.issued_at_unix, 1700000000u);

  // The hash is of the token's text, not of its raw bytes.
  EXPECT_EQ(a->ticket.token_hash, sha256_hex(a->token));
  // Decodes the 64 hex digits two at a time into 32 bytes; "4f", for example, becomes the single
  // byte 0x4f.
  std::string raw;
  for (std::size_t i = 0; i < 64; i += 2) raw.push_back(static_cast<char>(std::stoi(a->token.substr(i, 2), nullptr, 16)));
  EXPECT_NE(a->ticket.token_hash, sha256_hex(raw));

  EXPECT_NE(a->token, b->token);
  EXPECT_NE(a->ticket.ticket_id, b->ticket.ticket_id);
  EXPECT_NE(a->ticket_path, b->ticket_path);

  auto text = os::read_file(a->ticket_path);
  ASSERT_TRUE(text);
  std::string expected;
  serialize_ticket(a->ticket, expected);
  EXPECT_EQ(*text, expected);
  EXPECT_NE(text->find(R"("serial":null,"capacity_bytes":null)"), std::string::npos);
  EXPECT_EQ(test::file_access(a->ticket_path), test::owner_only_access());

  remove_ticket_file(*a);
  EXPECT_FALSE(std::filesystem::exists(a->ticket_path));
  remove_ticket_file(*a);  // already gone: harmless
  remove_ticket_file(*b);
}

TEST(PreparedTicket, WorkDirThatCannotBeMade) {
  test::TempDir tmp;
  const auto blocker = tmp.path() / "file";
  // Leaves an empty regular file at this path, so no directory can be created beneath it, whatever
  // rights the test runs with.
  ASSERT_TRUE(os::File::open(blocker, os::OpenMode::write_truncate));
  auto r = prepare_helper_ticket(blocker / "work", sample_device(), TicketMode::device, 1, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RK-DL-IO");
  EXPECT_TRUE(r.error().params.at("detail").starts_with("work dir: ")) << r.error().debug();
}

TEST(TicketFile, RefusesAnExistingFile) {
  test::TempDir tmp;
  const auto p = tmp.path() / "ticket-x.json";
  ASSERT_TRUE(create_protected_file(p, "first"));
  EXPECT_EQ(test::file_access(p), test::owner_only_access());  // protected from its creation on
  EXPECT_FALSE(create_protected_file(p, "second"));
  // The refused second call must also leave the first content untouched.
  EXPECT_EQ(*os::read_file(p), "first");
  EXPECT_TRUE(protect_ticket_file(p));
  EXPECT_EQ(test::file_access(p), test::owner_only_access());
}

TEST(UnixSeconds, ClockBefore1970GivesZero) {
  using namespace std::chrono;
  EXPECT_EQ(unix_seconds(system_clock::time_point{} - seconds(5)), 0u);
  // Part seconds are dropped, not rounded: 1999 ms gives 1.
  EXPECT_EQ(unix_seconds(system_clock::time_point{} + milliseconds(1999)), 1u);
}

}  // namespace
}  // namespace varnel
