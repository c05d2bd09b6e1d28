// log_export, log_file_path, log_open and update_current_version through their rows. The
// process log is the test program's own (support/log_capture.hpp).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/commands_sync/command_harness.hpp"
#include "app/commands_sync/scoped_env.hpp"
#include "commands/command_spec.hpp"
#include "os/log_viewer.hpp"
#include "commands/log_wifi_version_commands.hpp"
#include "os/file.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace varnel::testing {
namespace {

namespace fs = std::filesystem;

// A failed read turns into a marker text, so the comparison that uses it fails visibly instead of
// throwing.
std::string file_text(const fs::path& p) { return os::read_file(p).value_or("<unreadable>"); }

// The export names of this second and the next few, so a test that straddles a second still
// knows every name the command may use.
std::vector<std::string> names_from_now(int seconds = 3) {
  // The cast drops the fraction, giving whole seconds as the export name has them. Starting at
  // 21:05:51, the list covers :51, :52 and :53, so call this right before the export.
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::vector<std::string> out;
  for (int i = 0; i < seconds; ++i) out.push_back(app::exported_log_name(format_utc_timestamp(now.count() + i)));
  return out;
}

// Gives each test separate home, profile and cache folders, so the folder where an export lands
// shows which rule chose it. HOME and USERPROFILE are left to the tests; only the cache variable
// is set here.
class LogExport : public ::testing::Test {
 protected:
  LogExport() { log = test_log_path(); }
  // The answer must be one of the names in `dir`; gives that path.
  fs::path expect_exported_into(const std::string& answer, const fs::path& dir, const std::vector<std::string>& names) {
    for (const auto& n : names) {
      // The command answers with a JSON string, so each candidate path is quoted and escaped the
      // same way before comparing.
      if (answer == app::json_text(os::path_to_utf8(dir / n))) return dir / n;
    }
    // This failure does not stop the test. The empty path returned makes the caller's later file
    // checks fail too.
    ADD_FAILURE() << answer << " is not in " << dir;
    return {};
  }

  fs::path log;
  TempDir home{"varnel-home"};
  TempDir profile{"varnel-profile"};
  TempDir cache{"varnel-log-cache"};
  // Members are built in order of declaration, so this must stay below `cache`, whose path it
  // reads.
  ScopedEnv cache_env{"VARNEL_CACHE", os::path_to_utf8(cache.path())};
  CommandHarness h;
};

TEST(ExportedLogName, DropsColonsAndDashes) {
  // The letters T and Z stay. A colon can't be part of a Windows file name.
  EXPECT_EQ(app::exported_log_name("2026-12-14T21:05:51Z"), "varnel-log-20261214T210551Z.log");
}

TEST_F(LogExport, CopyEndsWithTheLastRecordBeforeTheExport) {
  fs::create_directories(home.path() / "Downloads");
  // The profile gets a Downloads folder as well, so that finding it empty at the end proves HOME
  // was preferred.
  fs::create_directories(profile.path() / "Downloads");
  ScopedEnv home_env("HOME", os::path_to_utf8(home.path()));
  ScopedEnv profile_env("USERPROFILE", os::path_to_utf8(profile.path()));
  // Several copy buffers' worth and a part of one more: every piece must arrive, in order.
  for (int i = 0; i < 210; ++i) log_event("test", "padding", {{"n", std::to_string(i)}, {"fill", std::string(1000, 'x')}});
  log_event("test", "before.export", {{"n", "1"}});
  // Read before the export, whose own log.export record comes later and so must not be in the
  // copy.
  const std::string before = file_text(log);
  // The 210 records carry 1,000 fill characters each, at least 210,000 bytes, against 196,608 for
  // three buffers.
  ASSERT_GT(before.size(), 3u * 65536);
  auto names = names_from_now();
  LogMark mark;
  const std::string answer = h.call("log_export");
  fs::path dest = expect_exported_into(answer, home.path() / "Downloads", names);
  const std::string copy = file_text(dest);
  EXPECT_EQ(copy.size(), before.size());
  // EXPECT_TRUE rather than EXPECT_EQ, which would print both texts of some 200 KB on a mismatch;
  // the size check above gives the first hint.
  EXPECT_TRUE(copy == before);
  EXPECT_TRUE(fs::is_empty(profile.path() / "Downloads"));
  auto lines = mark.lines("app");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].event, "log.export");
  // The record holds the plain path, while the answer holds it as quoted JSON.
  EXPECT_EQ(lines[0].fields, (std::vector<std::pair<std::string, std::string>>{{"dest", os::path_to_utf8(dest)}}));
}

TEST_F(LogExport, DestinationFolderRules) {
  // In the rows, a HOME that is set decides alone: without a Downloads folder the export goes to
  // the cache, even if the profile has one. USERPROFILE counts only when HOME is unset.
  struct Case {
    std::string name;
    bool home_set, home_downloads, profile_set, profile_downloads;
    fs::path expected_dir;
  } cases[] = {
      {"home with Downloads", true, true, true, true, home.path() / "Downloads"},
      {"home without Downloads: not the profile's", true, false, true, true, cache.path()},
      {"no home: the profile's Downloads", false, false, true, true, profile.path() / "Downloads"},
      {"profile without Downloads", false, false, true, false, cache.path()},
      {"neither", false, false, false, false, cache.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folders outlive a row, so both are removed and then made again as the row asks.
    fs::remove_all(home.path() / "Downloads");
    fs::remove_all(profile.path() / "Downloads");
    if (c.home_downloads) fs::create_directories(home.path() / "Downloads");
    if (c.profile_downloads) fs::create_directories(profile.path() / "Downloads");
    // `nullopt` unsets the variable, which is a different case from setting it to an empty text.
    ScopedEnv home_env("HOME", c.home_set ? std::optional(os::path_to_utf8(home.path())) : std::nullopt);
    ScopedEnv profile_env("USERPROFILE", c.profile_set ? std::optional(os::path_to_utf8(profile.path())) : std::nullopt);
    auto names = names_from_now();
    fs::path dest = expect_exported_into(h.call("log_export"), c.expected_dir, names);
    EXPECT_TRUE(fs::is_regular_file(dest));
  }
}

#ifndef _WIN32
// A home that is not an absolute path is never used: the export is refused and nothing is
// made below the folder the program runs in. (Linux: an empty variable is one that is there.)
TEST_F(LogExport, AHomeThatIsNotAnAbsolutePathIsRefused) {
  // A null pointer means the variable is unset, "" that it is set and empty. The last row needs
  // HOME unset for USERPROFILE to be looked at.
  struct Case {
    const char* home;
    const char* profile;
    std::string detail;
  } cases[] = {
      {"", nullptr, "the log is not exported: HOME (\"\") is not an absolute path"},
      {"Downloads/..", nullptr, "the log is not exported: HOME (\"Downloads/..\") is not an absolute path"},
      {nullptr, "", "the log is not exported: USERPROFILE (\"\") is not an absolute path"},
  };
  const fs::path before = fs::current_path();
  // From here a relative home would resolve to a real Downloads folder: both "" and "Downloads/.."
  // lead to the one made on the next line. An export that accepted them would leave a file there.
  fs::current_path(profile.path());
  fs::create_directories(profile.path() / "Downloads");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    ScopedEnv home_env("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
    ScopedEnv profile_env("USERPROFILE", c.profile ? std::optional<std::string>(c.profile) : std::nullopt);
    LogMark mark;
    EXPECT_EQ(h.call("log_export"), error_json("RK-DL-IO", c.detail));
    EXPECT_TRUE(mark.lines().empty());
  }
  // The working folder belongs to the whole process, so it is put back for later tests and before
  // the temporary folder is removed.
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(profile.path() / "Downloads"));
  EXPECT_FALSE(fs::exists(cache.path() / "Downloads"));
}
#endif

TEST_F(LogExport, ReplacesAFileOfTheSameName) {
  fs::create_directories(home.path() / "Downloads");
  ScopedEnv home_env("HOME", os::path_to_utf8(home.path()));
  auto names = names_from_now();
  std::string old;
  // 12 characters 100,000 times make 1,200,000 bytes. Where the log is shorter, overwriting
  // without truncating would leave a tail of this text behind.
  for (int i = 0; i < 100'000; ++i) old += "OLD-CONTENT ";
  // Every name the command may pick gets an old file, so whichever second it runs in, it meets
  // one.
  for (const auto& n : names) std::ofstream(home.path() / "Downloads" / n) << old;
  fs::path dest = expect_exported_into(h.call("log_export"), home.path() / "Downloads", names);
  const std::string copy = file_text(dest);
  EXPECT_EQ(copy.find("OLD-CONTENT"), std::string::npos);
  // The start of a log record shows that the file now holds the log and was not merely emptied.
  EXPECT_EQ(copy.substr(0, 7), "{\"ts\":\"");
}

TEST_F(LogExport, CopyFailureIsReportedAndNotLogged) {
  fs::create_directories(home.path() / "Downloads");
  ScopedEnv home_env("HOME", os::path_to_utf8(home.path()));
  auto names = names_from_now();
  // A folder at each candidate name makes opening it for writing fail, whatever rights the test
  // runs with.
  for (const auto& n : names) fs::create_directories(home.path() / "Downloads" / n);
  // The expected text is taken from the same kind of open on the first name. It serves for the
  // other names too, as long as the text does not contain the path.
  const std::string why =
      os::File::open(home.path() / "Downloads" / names[0], os::OpenMode::write_truncate).error().text();
  LogMark mark;
  EXPECT_EQ(h.call("log_export"), error_json("RK-DL-IO", why));
  EXPECT_TRUE(mark.lines().empty());
}

TEST_F(LogExport, LogFilePathAndVersion) {
  EXPECT_EQ(h.call("log_file_path"), app::json_text(os::path_to_utf8(log)));
  // The version is spelled out as JSON text with its quotes, so raising the version means changing
  // this line.
  EXPECT_EQ(h.call("update_current_version"), "\"0.5.3\"");
}

// `start` takes its first quoted argument as the window title, so an empty one must come before
// the path. The quotes around the path keep the spaces together and stop cmd from reading & as a
// command separator; the second path shows that they are there without need as well.
TEST(LogOpen, CmdGetsTheQuotedPath) {
  EXPECT_EQ(app::log_open_command_line(os::path_from_utf8("C:\\Users\\A & B\\varnel-cache\\varnel.log")),
            L"cmd /C start \"\" \"C:\\Users\\A & B\\varnel-cache\\varnel.log\"");
  EXPECT_EQ(app::log_open_command_line(os::path_from_utf8("C:\\t\\varnel.log")),
            L"cmd /C start \"\" \"C:\\t\\varnel.log\"");
}

#ifndef _WIN32
TEST_F(LogExport, ALinkAtTheExportNameIsRefusedNotWrittenThrough) {
  fs::create_directories(home.path() / "Downloads");
  ScopedEnv home_env("HOME", os::path_to_utf8(home.path()));
  // Lies outside the Downloads folder, so it can change only if the export follows the link.
  const fs::path target = profile.path() / "someone-elses";
  { std::ofstream(target) << "kept"; }
  auto names = names_from_now();
  for (const auto& n : names) fs::create_symlink(target, home.path() / "Downloads" / n);
  LogMark mark;
  // Error 40 is what Linux gives when a file is opened with links refused and the last part of the
  // path is a link.
  EXPECT_EQ(h.call("log_export"), error_json("RK-DL-IO", "Too many levels of symbolic links (os error 40)"));
  EXPECT_EQ(file_text(target), "kept");
  EXPECT_TRUE(mark.lines().empty());
}

// A stand-in xdg-open on PATH that writes down the file it was asked to open.
TEST(LogOpen, StartsTheViewerWithTheLogPath) {
  const fs::path log = test_log_path();
  TempDir bin("varnel-fake-bin");
  const fs::path seen = bin.path() / "seen.txt";
  {
    std::ofstream script(bin.path() / "xdg-open");
    // The script writes to a temporary name and then renames it, so seen.txt appears only once it
    // is complete. The wait below tests for existence alone and could otherwise read half a path.
    script << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << seen.string() << ".tmp\" && mv \"" << seen.string()
           << ".tmp\" \"" << seen.string() << "\"\n";
  }
  // Without the execute right the script could not be started as a program.
  fs::permissions(bin.path() / "xdg-open", fs::perms::owner_all);
  CommandHarness h;
  {
    const char* old_path = std::getenv("PATH");
    // The fake folder comes first, so its xdg-open wins over an installed one; the old PATH stays
    // behind it because the script needs `mv`.
    ScopedEnv path("PATH", bin.path().string() + ":" + (old_path ? old_path : "/usr/bin:/bin"));
    LogMark mark;
    EXPECT_EQ(h.call("log_open"), "null");
    auto lines = mark.lines("app");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].event, "log.open");
    EXPECT_EQ(lines[0].fields, (std::vector<std::pair<std::string, std::string>>{{"ok", "true"}}));
  }
  // The command may answer before the script has run, so the test polls for up to 200 times 50 ms,
  // 10 seconds in all.
  for (int i = 0; i < 200 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(file_text(seen), log.string());

  // No viewer to start.
  TempDir empty("varnel-empty-bin");
  // PATH now holds nothing but an empty folder, so an xdg-open installed on the machine is not
  // found either.
  ScopedEnv path("PATH", empty.path().string());
  LogMark mark;
  EXPECT_EQ(h.call("log_open"), error_json("RK-DL-IO", "No such file or directory (os error 2)"));
  auto lines = mark.lines("app");
  ASSERT_EQ(lines.size(), 1u);
  // A failed start is still logged, with ok false, unlike a failed export, which leaves no record.
  EXPECT_EQ(lines[0].fields, (std::vector<std::pair<std::string, std::string>>{{"ok", "false"}}));
}
#endif

}  // namespace
}  // namespace varnel::testing
