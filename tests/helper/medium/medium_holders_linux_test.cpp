// The helper writes the stand-in stick only when nothing else holds it, and only the stick it
// judged. Each case sets up one way the stick can be held or mounted, as root or as another
// local user would, then takes the stick the way the helper does: it ends taken (and written), or
// refused with the code and a detail that names the holder, with nothing written to the stick.
// Needs root and loop devices; skips with a line otherwise.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "disk_target.hpp"
#include "launch/ticket.hpp"
#include "stand_in_stick.hpp"
#include "target_select.hpp"

namespace varnel::testing {
namespace {

constexpr int kSwitchRuns = 300;

// Writes a MiB through the target and reads it back.
void expect_writable(helper::OpenedTarget& opened) {
  std::vector<std::byte> data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(static_cast<unsigned char>(i * 31 + 7));
  ASSERT_TRUE(opened.target->write_all(data));
  ASSERT_TRUE(opened.target->sync());
  ASSERT_EQ(opened.target->seek(SeekOrigin::start, 0).value(), 0u);
  std::vector<std::byte> back(data.size());
  ASSERT_TRUE(opened.target->read_exact(back));
  EXPECT_EQ(back, data);
}

// A process of the throw-away user whose working folder is `dir`, until the test ends.
pid_t user_process_in(const ThrowawayUser& user, const fs::path& dir) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    user.become();
    if (::chdir(dir.c_str()) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool in = pid > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  return in ? pid : -1;
}

class Holders : public StandInStick {
 protected:
  // A second loop device over `backing`; detached at the end.
  std::string loop_over(const std::string& backing) {
    std::string loop;
    if (!run("losetup", {"-f", "--show", backing}, &loop)) return {};
    loop = trimmed(loop);
    cleanup_.push_back([loop] { run("losetup", {"-d", loop}); });
    return loop;
  }
  fs::path folder(const std::string& name) {
    const fs::path p = area.path() / name;
    fs::create_directories(p);
    return p;
  }
  bool mount_path(const std::string& source, const fs::path& at, const char* type, unsigned long flags) {
    if (::mount(source.c_str(), at.c_str(), type, flags, nullptr) != 0) return false;
    mounted_.push_back(at);
    return true;
  }
};

// Cases that must be refused: what holds the stick is named, nothing is written, and what holds
// it is left as it was.
TEST_F(Holders, AStickThatSomethingElseHoldsIsRefusedAndLeftUnwritten) {
  struct Case {
    const char* what;
    // Sets the hold up; gives the text the detail must contain (empty: could not be set up).
    std::function<std::string()> hold;
    std::string code;
    // Checked after the refusal: what held the stick is still there.
    std::function<void()> still_held;
  };
  std::uint64_t loop_mount = 0, top_mount = 0, stick_mount = 0;
  int exclusive = -1;
  const std::vector<Case> cases = {
      {"a loop device over the stick, its file system mounted",
       [&]() -> std::string {
         // The stick's own mount too: nothing of the stick is taken while the loop device is there.
         const fs::path own = folder("media/LOOPED");
         if (!mount_path(loop_, own, "ext2", MS_RDONLY)) return {};
         stick_mount = mount_at(own.string()).value().mount_id;
         const std::string over = loop_over(loop_);
         const fs::path at = folder("loopfs");
         if (over.empty() || !mount_path(over, at, "ext2", MS_RDONLY)) return {};
         loop_mount = mount_at(at.string()).value().mount_id;
         return "is in use: loop device " + over + " is set up over it (" + loop_ + ")";
       },
       "RK-MEDIA-BUSY",
       [&] {
         EXPECT_TRUE(is_mounted(loop_mount));
         EXPECT_TRUE(is_mounted(stick_mount));
       }},
      {"swap on the stick",
       [&]() -> std::string {
         if (!run("mkswap", {loop_}) || !run("swapon", {loop_})) return {};
         cleanup_.push_back([this] { run("swapoff", {loop_}); });
         return "is in use: swap is active on it (" + loop_ + ")";
       },
       "RK-MEDIA-BUSY", [&] { EXPECT_TRUE(run("swapoff", {loop_})); }},
      {"another program holding it exclusively",
       [&]() -> std::string {
         exclusive = ::open(loop_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
         if (exclusive < 0) return {};
         cleanup_.push_back([&] { ::close(exclusive); });
         return "open " + stick_.os_path + ": in use by another program (errno 16)";
       },
       "RK-MEDIA-BUSY", [] {}},
      {"another user's process in the stick's mount",
       [&]() -> std::string {
         const fs::path at = folder("media/STICK");
         if (!mount_path(loop_, at, "ext2", 0)) return {};
         ::chmod(at.c_str(), 0755);
         const pid_t pid = user_process_in(user, at);
         if (pid < 0) return {};
         cleanup_.push_back([pid] {
           ::kill(pid, SIGKILL);
           ::waitpid(pid, nullptr, 0);
         });
         return "open " + stick_.os_path + ": in use by another program (errno 16)";
       },
       "RK-MEDIA-BUSY", [] {}},
      {"root's mount laid over the stick's mount point",
       [&]() -> std::string {
         const fs::path at = folder("media/OVER");
         if (!mount_path(loop_, at, "ext2", 0)) return {};
         stick_mount = mount_at(at.string()).value().mount_id;
         if (!mount_path("tmpfs", at, "tmpfs", 0)) return {};
         top_mount = mount_at(at.string()).value().mount_id;
         return "open volume " + at.string() + ": it cannot be shown to be the mount found on the disk";
       },
       "RK-MEDIA-BUSY",
       [&] {
         EXPECT_TRUE(is_mounted(top_mount));
         EXPECT_TRUE(is_mounted(stick_mount));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string detail = c.hold();
    if (detail.empty()) {
      std::printf("[ skipped ] %s: could not be set up here\n", c.what);
      continue;
    }
    ::sync();  // what the file systems on it hold already is on the stick before it is compared
    const std::string before = stick_bytes();

    auto opened = helper::open_disk_locked(stick_);
    ASSERT_FALSE(opened) << "the stick was taken";
    EXPECT_EQ(opened.error().code, c.code);
    EXPECT_NE(opened.error().detail.find(detail), std::string::npos) << opened.error().detail;
    EXPECT_TRUE(stick_bytes() == before) << "the refused stick was written";
    c.still_held();

    // Each case starts from a stick that nothing holds.
    for (auto it = cleanup_.rbegin(); it != cleanup_.rend(); ++it) (*it)();
    cleanup_.clear();
    for (const fs::path& p : mounted_) {
      while (::umount2(p.c_str(), MNT_DETACH) == 0) {
      }
    }
    mounted_.clear();
    ASSERT_TRUE(run("mkfs.ext2", {"-q", "-F", loop_}));
  }
}

// Cases where every mount of the stick is taken and the stick is written: mounted twice at one
// point (the lower mount is on top once the upper is gone), and mounted in a shared subtree whose
// peer goes with it.
TEST_F(Holders, EveryMountOfTheStickIsTakenAndAGoneOneCountsAsGone) {
  struct Case {
    const char* what;
    std::function<std::vector<std::uint64_t>()> mount;  // the stick's mount ids
  };
  const std::vector<Case> cases = {
      {"mounted twice at one point",
       [&]() -> std::vector<std::uint64_t> {
         const fs::path at = folder("twice/STICK");
         if (!mount_path(loop_, at, "ext2", 0)) return {};
         const std::uint64_t lower = mount_at(at.string()).value().mount_id;
         if (!mount_path(at.string(), at, nullptr, MS_BIND)) return {};
         return {lower, mount_at(at.string()).value().mount_id};
       }},
      {"mounted in a shared subtree with a peer",
       [&]() -> std::vector<std::uint64_t> {
         const fs::path shared = folder("shared"), peer = folder("peer");
         if (!mount_path("tmpfs", shared, "tmpfs", 0) || ::mount(nullptr, shared.c_str(), nullptr, MS_SHARED, nullptr) != 0 ||
             !mount_path(shared.string(), peer, nullptr, MS_BIND)) {
           return {};
         }
         fs::create_directories(shared / "STICK");
         if (!mount_path(loop_, shared / "STICK", "ext2", 0)) return {};
         mounted_.push_back(peer / "STICK");
         auto there = mount_at((peer / "STICK").string());
         if (!there) return {};
         return {mount_at((shared / "STICK").string()).value().mount_id, there->mount_id};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint64_t> ids = c.mount();
    ASSERT_EQ(ids.size(), 2u) << "could not be set up";
    auto opened = helper::open_disk_locked(stick_);
    ASSERT_TRUE(opened) << opened.error().code << " " << opened.error().detail;
    for (std::uint64_t id : ids) EXPECT_FALSE(is_mounted(id));
    expect_writable(*opened);
    opened->target.reset();
    for (const fs::path& p : mounted_) {
      while (::umount2(p.c_str(), MNT_DETACH) == 0) {
      }
    }
    mounted_.clear();
    ASSERT_TRUE(run("mkfs.ext2", {"-q", "-F", loop_}));
  }
}

// The name /dev/sdz is switched between the stick and another medium, over and over, while the
// helper takes the stick again and again: it never holds the other medium. Each run holds the
// stick (its first sector says so) or is refused as another device.
TEST_F(Holders, TheMediumBehindTheNameIsTheOneJudged) {
  const fs::path other_image = area.path() / "other.img";
  ASSERT_TRUE(run("truncate", {"-s", "16M", other_image.string()}));
  const std::string other = loop_over(other_image.string());
  ASSERT_FALSE(other.empty());
  auto sector_zero = [](const std::string& device, char mark) {
    std::string block(512, mark);
    std::ofstream(device, std::ios::binary | std::ios::in | std::ios::out).write(block.data(), 512);
  };
  sector_zero(loop_, 'S');
  sector_zero(other, 'O');
  std::ifstream other_dev_in("/sys/block/" + fs::path(other).filename().string() + "/dev");
  std::string other_dev;
  std::getline(other_dev_in, other_dev);

  Ticket ticket;
  ticket.mode = TicketMode::device;
  ticket.device = ticket_device_from(stick_);
  ticket.expect_bytes = 4096;

  // Root's own switch: two links exchanged, so the name always leads to one of the two media.
  fs::create_symlink(other, fx_ / "dev" / "switch");
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    const std::string a = (fx_ / "dev" / "sdz").string(), b = (fx_ / "dev" / "switch").string();
    while (!stop) (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  });
  int held = 0, refused = 0;
  const std::string refusal =
      "the disk opened at " + stick_.os_path + " is device " + other_dev + ", not the disk checked (" + dev_ + ")";
  for (int i = 0; i < kSwitchRuns; ++i) {
    auto opened = helper::check_and_open_device(ticket, area.path());
    if (opened) {
      ++held;
      std::vector<std::byte> first(512);
      const bool read = opened->target->read_exact(first).has_value();
      if (!read || first[0] != std::byte{'S'}) {
        ADD_FAILURE() << "run " << i << " holds the other medium";
        break;
      }
    } else {
      ++refused;
      if (opened.error() != helper::HelperError{"RK-HELPER-MISMATCH", refusal}) {
        ADD_FAILURE() << "run " << i << ": " << opened.error().code << " " << opened.error().detail;
        break;
      }
    }
  }
  stop = true;
  switcher.join();
  std::printf("%d runs: %d held the stick, %d refused another device\n", kSwitchRuns, held, refused);
  EXPECT_GT(held, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace varnel::testing
