// Small rules of the helper: the preset file set, ticket expiry, the watchdog's decision, the
// failure line of the helper log.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "clock.hpp"
#include "fatal_exit.hpp"
#include "inject_contract.hpp"
#include "os/file.hpp"
#include "support/temp_dir.hpp"
#include "watchdog.hpp"

namespace varnel::helper {
namespace {

TEST(InjectContract, FileSetRules) {
  const std::string big(4096, 'x');
  const std::string multibyte = std::string(4095, 'x') + "\xc3\xa9";  // 4097 bytes, 4096 characters
  struct Case {
    std::vector<InjectFileMsg> files;
    const char* error;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {{{"claim.json", "{}"}}, nullptr},
      {{{"claim.json", big}, {"network.json", ""}, {"api_base.txt", "x"}, {"identity.json", "y"}}, nullptr},
      {{}, "inject file set size out of range"},
      {{{"claim.json", ""}, {"network.json", ""}, {"api_base.txt", ""}, {"identity.json", ""}, {"claim.json", ""}},
       "inject file set size out of range"},
      {{{"evil.json", ""}}, "inject file name outside contract set"},
      {{{"../claim.json", ""}}, "inject file name outside contract set"},
      {{{"Claim.json", ""}}, "inject file name outside contract set"},
      {{{"claim.json", "a"}, {"claim.json", "b"}}, "inject file name outside contract set"},
      {{{"claim.json", multibyte}}, "inject file too large"},
      // The first failing file decides.
      {{{"claim.json", multibyte}, {"other", ""}}, "inject file too large"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto r = check_inject_contract(cases[i].files);
    if (cases[i].error == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), CoreError::detail("RK-INJECT-INVALID", cases[i].error));
    }
  }
}

TEST(Clock, TicketExpiry) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(ticket_expired(1000, 300, 1300));
  EXPECT_TRUE(ticket_expired(1000, 300, 1301));
  EXPECT_FALSE(ticket_expired(1000, 300, std::nullopt));  // clock before 1970
  EXPECT_FALSE(ticket_expired(max - 5, 300, max));        // the sum saturates
  EXPECT_TRUE(ticket_expired(0, 0, 1));
}

TEST(Watchdog, Decision) {
  // limit, parent running (nothing: no parent to watch), transfer started, now -> exit
  struct Case {
    std::uint64_t limit;
    std::optional<bool> parent;
    bool started;
    std::optional<std::uint64_t> now;
    bool exit;
  };
  const std::vector<Case> cases = {
      {1000, true, false, 1000, false},
      {1000, true, false, 1001, true},
      {1000, false, false, 10, true},       // parent gone
      {1000, false, true, 10, true},        // parent gone during the transfer
      {1000, true, true, 5000, false},      // deadline no longer applies
      {1000, std::nullopt, false, 1001, true},
      {1000, std::nullopt, true, 5000, false},
      {1000, true, false, std::nullopt, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(watchdog_must_exit(c.limit, c.parent, c.started, c.now), c.exit) << i;
  }
}

TEST(HelperLog, AppendsOneLinePerFailure) {
  varnel::testing::TempDir dir("varnel-helper-log");
  auto log = dir.path() / "helper-ab.log";
  auto folder = PinnedFolder::open(dir.path());
  ASSERT_TRUE(folder);
  append_helper_log(*folder, log.filename(), "RK-HELPER-PROTOCOL", "ticket expired");
  append_helper_log(*folder, log.filename(), "RK-HELPER-DENIED", "token hash mismatch");
  EXPECT_EQ(os::read_file(log).value(),
            "varnel-helper: RK-HELPER-PROTOCOL: ticket expired (exit=3)\n"
            "varnel-helper: RK-HELPER-DENIED: token hash mismatch (exit=3)\n");
}

// A name in the folder that is not a file of its own is left as it is: a folder, or a second
// (hard) link to a file kept elsewhere.
TEST(HelperLog, NothingIsWrittenThroughANameThatIsNotAFileOfItsOwn) {
  varnel::testing::TempDir dir("varnel-helper-log");
  varnel::testing::TempDir elsewhere("varnel-helper-kept");
  auto folder = PinnedFolder::open(dir.path());
  ASSERT_TRUE(folder);

  std::error_code ec;
  std::filesystem::create_directory(dir.path() / "folder.log", ec);
  ASSERT_FALSE(ec);
  append_helper_log(*folder, "folder.log", "RK-X", "y");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder.log"));

  const auto kept = elsewhere.path() / "kept.txt";
  {
    auto f = os::File::open(kept, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view("keep")));
  }
  std::filesystem::create_hard_link(kept, dir.path() / "linked.log", ec);
  if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
  append_helper_log(*folder, "linked.log", "RK-X", "y");
  EXPECT_EQ(os::read_file(kept).value(), "keep");
}

}  // namespace
}  // namespace varnel::helper
