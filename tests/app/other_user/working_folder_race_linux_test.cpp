// Another local user races root's start in a shared sticky folder (as /tmp is): between root's
// look at a place and its use, that user swaps what lies there, as fast as the system lets them.
// Root readies its working folder and opens its log there a few hundred times; nothing of root's
// may ever land in that user's folder or through their link, and every start either uses a folder
// of root's own or is refused with the text.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "app/commands_sync/scoped_env.hpp"
#include "log/log.hpp"
#include "places/cache_dir.hpp"
#include "support/folder_listing.hpp"
#include "support/temp_dir.hpp"
#include "support/other_user_racer_linux.hpp"
#include "support/throwaway_user_linux.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kStarts = 300;
constexpr int kMadeFirstStarts = 1000;

uid_t owner_of(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// One start, as far as the working folder goes: the folder made ready, the log opened in it and
// the start written. Counts the uses and the refusals; a refusal must name `shown`.
struct Starts {
  int used = 0, refused = 0;
  std::set<std::string> wrong;  // texts that are neither a use nor the refusal

  void start(const fs::path& shown) {
    auto dir = app::working_folder();
    if (!dir) {
      const std::string& text = dir.error().reason;
      if (text.rfind("working folder " + shown.string() + " refused: ", 0) == 0) ++refused;
      else wrong.insert(text);
      return;
    }
    ++used;
    Log log;
    if (log.init(*dir)) log.event("app", "app.start", {{"version", "0.5.3"}});
  }
};

class WorkingFolderRace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a throw-away user; skipped";
    if (!user.made()) GTEST_SKIP() << "useradd could not make a throw-away user; skipped";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directory(root_only);
    ::chmod(root_only.c_str(), 0755);
  }

  static inline ThrowawayUser user;
  TempDir area{"varnel-race"};
  fs::path shared = area.path() / "shared";        // root's, sticky: stands in for /tmp
  fs::path root_only = area.path() / "root-only";  // a folder only root may write
};

// At the working folder's own place: their plain file, swapped with an open folder of theirs.
TEST_F(WorkingFolderRace, TheirFileSwappedWithTheirFolderAtTheFoldersPlace) {
  const fs::path place = shared / "varnel-cache";
  const fs::path theirs = shared / "theirs";
  const std::string a = place.string(), b = theirs.string();
  Racer racer(
      user,
      [&] {
        const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0 && ::mkdir(b.c_str(), 0777) == 0 && ::chmod(b.c_str(), 0777) == 0;
      },
      [&] { ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); });
  ASSERT_TRUE(racer.running());
  ScopedEnv cache(app::kCacheVariable, a);
  Starts starts;
  for (int i = 0; i < kStarts; ++i) starts.start(place);
  EXPECT_EQ(starts.wrong, std::set<std::string>{});
  EXPECT_EQ(starts.refused, kStarts);  // their things are there at every moment
  // Their folder holds nothing of root's, whichever name it has now.
  for (const fs::path& p : {place, theirs}) {
    if (fs::is_directory(p)) {
      EXPECT_EQ(listing(p), std::set<std::string>{}) << p;
    }
  }
}

// At a place above it: their plain file, swapped with a folder of theirs that holds a link, at
// the working folder's name, to a folder only root may write.
TEST_F(WorkingFolderRace, TheirFileSwappedWithTheirFolderAboveIt) {
  const fs::path above = shared / "x";
  const fs::path theirs = shared / "theirs";
  const std::string a = above.string(), b = theirs.string(), link = (theirs / "varnel-cache").string();
  const std::string target = root_only.string();
  Racer racer(
      user,
      [&] {
        const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0 && ::mkdir(b.c_str(), 0777) == 0 && ::chmod(b.c_str(), 0777) == 0 &&
               ::symlink(target.c_str(), link.c_str()) == 0;
      },
      [&] { ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); });
  ASSERT_TRUE(racer.running());
  ScopedEnv cache(app::kCacheVariable, (above / "varnel-cache").string());
  Starts starts;
  for (int i = 0; i < kStarts; ++i) starts.start(above / "varnel-cache");
  EXPECT_EQ(starts.wrong, std::set<std::string>{});
  EXPECT_EQ(starts.refused, kStarts);
  EXPECT_EQ(listing(root_only), std::set<std::string>{});
}

// At the working folder's place, a folder of theirs made and removed over and over: made first
// between root's look and root's making, it must be looked at again and refused; when root's own
// folder is made first, it is the one used (and is removed again for the next start).
TEST_F(WorkingFolderRace, TheirFolderMadeFirstAtTheFoldersPlace) {
  const fs::path place = shared / "varnel-cache";
  const std::string a = place.string();
  const auto step = [&] {
    if (::mkdir(a.c_str(), 0777) == 0) {
      ::chmod(a.c_str(), 0777);
      ::rmdir(a.c_str());  // fails while something of root's lies in it: found below
    }
  };
  // Several of them, so that one lands between root's look and root's making often enough.
  Racer racers[] = {{user, [] { return true; }, step}, {user, [] { return true; }, step},
                    {user, [] { return true; }, step}};
  for (const Racer& r : racers) ASSERT_TRUE(r.running());
  ScopedEnv cache(app::kCacheVariable, a);
  Starts starts;
  for (int i = 0; i < kMadeFirstStarts; ++i) {
    starts.start(place);
    if (owner_of(place) == 0) fs::remove_all(place);
  }
  EXPECT_EQ(starts.wrong, std::set<std::string>{});
  EXPECT_EQ(starts.used + starts.refused, kMadeFirstStarts);
  if (fs::is_directory(place) && owner_of(place) == user.uid()) {
    EXPECT_EQ(listing(place), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace varnel::testing
