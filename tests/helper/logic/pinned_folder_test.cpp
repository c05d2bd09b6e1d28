// The ticket's folder is held by handle: after it has been renamed and another folder, or a link
// to a folder elsewhere, put in its place, the helper still reads, writes and logs only in the
// folder it took, and refuses a target that the path now leads elsewhere.
#include "pinned_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "fatal_exit.hpp"
#include "file_target.hpp"
#include "folder_link.hpp"
#include "os/file.hpp"
#include "plain_file.hpp"
#include "ticket_source.hpp"

namespace varnel::helper {
namespace {

namespace fs = std::filesystem;

class Pinned : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("varnel-pinned-" + std::to_string(std::random_device{}()));
    std::error_code ec;
    fs::create_directories(root_ / "ticket", ec);
    fs::create_directories(root_ / "outside", ec);
    write(root_ / "outside" / "system.dat", "keep");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  static void write(const fs::path& p, std::string_view text) {
    auto f = os::File::open(p, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(text));
  }
  static std::string read(const fs::path& p) {
    auto t = os::read_file(p);
    return t ? *t : "<missing>";
  }
  fs::path root_;
};

TEST_F(Pinned, FilesStayInTheHeldFolderWhateverTakesItsPlace) {
  const fs::path ticket_dir = root_ / "ticket";
  const fs::path moved = root_ / "ticket.old";
  const fs::path outside = root_ / "outside";
  struct Case {
    const char* name;
    bool link;  // a link to `outside` in the folder's place, else a new empty folder
  };
  for (const Case& c :
       {Case{"a new folder in its place", false}, Case{"a link to another folder in its place", true}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(moved, ec);
    fs::remove(ticket_dir, ec);
    fs::create_directories(ticket_dir, ec);
    write(ticket_dir / "ticket-ab.json", "{}");
    auto folder = PinnedFolder::open(ticket_dir);
    ASSERT_TRUE(folder) << folder.error().text();

    fs::rename(ticket_dir, moved, ec);
    ASSERT_FALSE(ec) << ec.message();
    if (c.link) {
      std::string why = testing::make_folder_link(ticket_dir, outside);
      if (!why.empty()) {
        std::printf("[  SKIPPED ] %s: %s\n", c.name, why.c_str());
        continue;
      }
    } else {
      fs::create_directory(ticket_dir, ec);
    }

    // The ticket is read from the folder taken, not from what the path names now.
    auto ticket = read_ticket_file(*folder, "ticket-ab.json", *served_user());
    ASSERT_TRUE(ticket) << ticket.error().detail;
    EXPECT_EQ(ticket->text, "{}");
    // A target named through the old path now leads elsewhere: refused, nothing touched there.
    for (const char* name : {"system.dat", "new.img"}) {
      auto r = open_file_target(os::path_to_utf8(ticket_dir / name), *folder, *served_user());
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error(), (HelperError{"RK-HELPER-DENIED", "filetest target outside the ticket folder"})) << name;
    }
    EXPECT_EQ(read(outside / "system.dat"), "keep");
    EXPECT_FALSE(fs::exists(outside / "new.img", ec));
    // The log goes to the folder taken.
    append_helper_log(*folder, "helper-ab.log", "RK-X", "y");
    EXPECT_EQ(read(moved / "helper-ab.log"), "varnel-helper: RK-X: y (exit=3)\n");
    EXPECT_FALSE(fs::exists(outside / "helper-ab.log", ec));
    EXPECT_FALSE(fs::exists(ticket_dir / "helper-ab.log", ec));
    // A path that leads to the folder taken, under its new name, is accepted.
    auto t = open_file_target(os::path_to_utf8(moved / "target.img"), *folder, *served_user());
    ASSERT_TRUE(t) << t.error().detail;
    t->target.reset();
    EXPECT_TRUE(fs::exists(moved / "target.img", ec));
  }
}

TEST_F(Pinned, AFolderThatIsALinkIsNotTaken) {
  std::string why = testing::make_folder_link(root_ / "link", root_ / "outside");
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_FALSE(PinnedFolder::open(root_ / "link"));
  // The folders before the last are resolved once; the folder itself is then held.
  auto through = PinnedFolder::open(root_ / "link" / ".." / "outside");
  EXPECT_TRUE(through) << through.error().text();
}

// What the ticket reader accepts: a plain file of at most 64 KiB of UTF-8.
TEST_F(Pinned, TicketIsReadOnlyAsAPlainFileWithinTheBound) {
  const fs::path dir = root_ / "ticket";
  write(dir / "exact.json", std::string(kTicketLimit, ' '));
  write(dir / "large.json", std::string(kTicketLimit + 1, ' '));
  write(dir / "latin1.json", "{\xff}");
  std::error_code ec;
  fs::create_directory(dir / "folder.json", ec);
  auto folder = PinnedFolder::open(dir);
  ASSERT_TRUE(folder);

  auto exact = read_ticket_file(*folder, "exact.json", *served_user());
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->too_large);
  EXPECT_EQ(exact->text.size(), kTicketLimit);
  ASSERT_TRUE(remove_plain_file(*folder, "exact.json"));
  EXPECT_FALSE(fs::exists(dir / "exact.json", ec));
  auto large = read_ticket_file(*folder, "large.json", *served_user());
  ASSERT_TRUE(large);
  EXPECT_TRUE(large->too_large);
  EXPECT_EQ(read_ticket_file(*folder, "latin1.json", *served_user()).error().detail,
            "read ticket: stream did not contain valid UTF-8");
  EXPECT_FALSE(read_ticket_file(*folder, "folder.json", *served_user()));
  auto missing = read_ticket_file(*folder, "missing.json", *served_user());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().detail.ends_with(" (os error 2)")) << missing.error().detail;
}

}  // namespace
}  // namespace varnel::helper
