/*
 * Puts a working program into a new folder, makes that the current one and checks that
 * run_captured does not find it by its bare name, while cmd is still found.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/process/fake_tool.hpp"
#include "process/process.hpp"

namespace varnel::process {
namespace {

namespace fs = std::filesystem;

TEST(RunCaptured, BareNamesComeFromTheSystemFoldersNeverTheCurrentOne) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / ("varnel-planted-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir, ec);
  fs::copy_file(os::path_from_utf8(testing::fake_tool_path()), dir / "varnel-planted.exe", ec);
  ASSERT_FALSE(ec) << ec.message();
  wchar_t before[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, before);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));

  auto planted = run_captured({"varnel-planted", {"--emit", "1", "0", "0"}});
  auto system = run_captured({"cmd", {"/c", "exit 3"}});
  // The current folder belongs to the whole process, so it is restored before the assertions,
  // which could leave the test early. Windows also refuses to delete a folder while it is current.
  SetCurrentDirectoryW(before);
  fs::remove_all(dir, ec);

  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().kind, StartFailure::not_found);
  ASSERT_TRUE(system) << system.error().text();
  EXPECT_EQ(system->exit_code, 3);
}

}  // namespace
}  // namespace varnel::process
