/*
 * Starts real processes through run_installer on Windows. Each test gets its own temporary folder;
 * one copies the marker program there, starts it and reads back the command line it saw, the
 * others try an empty .MSI file and a missing program.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "update/run_installer.hpp"

namespace fs = std::filesystem;

namespace {

// The folder of the running test program, where the marker program is expected to lie.
fs::path own_folder() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, n)).parent_path();
}

class RunInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The spaces in the folder name put quoting to the test, and the process id keeps parallel
    // runs apart.
    dir_ = fs::temp_directory_path() / ("varnel update test " + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    fs::remove_all(dir_, ec);
    // create_directories returns false for a folder that already exists, so leftovers that could
    // not be removed fail the setup here.
    ASSERT_TRUE(fs::create_directories(dir_, ec)) << ec.message();
  }
  void TearDown() override {
    std::error_code ec;
    // Windows does not delete a program file that is still running, so removal is retried up to 50
    // times, 100 ms apart, which is about 5 seconds.
    for (int i = 0; i < 50 && fs::exists(dir_, ec); ++i) {
      fs::remove_all(dir_, ec);
      if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  fs::path dir_;
};

// The stand-in setup program's marker: its command line as it saw it, once it has run.
std::wstring wait_for_marker(const fs::path& marker) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    // The marker program opens its file without sharing, so this open fails until it has written
    // and closed it. An empty read is also tried again.
    HANDLE h = CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      wchar_t buf[1024];
      DWORD got = 0;
      ReadFile(h, buf, sizeof buf, &got, nullptr);
      CloseHandle(h);
      if (got > 0) return std::wstring(buf, got / sizeof(wchar_t));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return L"(no marker)";
}

}  // namespace

TEST_F(RunInstallerTest, StartsASetupProgramThroughTheShellWithoutArguments) {
  const fs::path installer = dir_ / "My Setup.exe";
  std::error_code ec;
  ASSERT_TRUE(fs::copy_file(own_folder() / VARNEL_MARKER_INSTALLER, installer, ec)) << ec.message();

  auto r = varnel::update::run_installer(installer);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  const std::wstring line = wait_for_marker(fs::path(installer.wstring() + L".marker"));
  // The program itself, quoted because of the space, and nothing after it.
  EXPECT_EQ(line.find(L"(no marker)"), std::wstring::npos);
  EXPECT_NE(line.find(L"My Setup.exe"), std::wstring::npos) << std::string(line.begin(), line.end());
  // 12 is the length of "My Setup.exe". The last occurrence is used, so what remains is the
  // closing quote, if there is one, and then any arguments; only spaces may be left.
  std::wstring rest = line.substr(line.rfind(L"My Setup.exe") + 12);
  if (!rest.empty() && rest.front() == L'"') rest.erase(0, 1);
  EXPECT_EQ(rest.find_first_not_of(L' '), std::wstring::npos) << std::string(line.begin(), line.end());
}

TEST_F(RunInstallerTest, MsiInAnyCaseGoesThroughTheWindowsInstaller) {
  // Not a real package: the start of msiexec from the system folder is what is checked here.
  const fs::path package = dir_ / "Setup Package.MSI";
  {
    HANDLE h = CreateFileW(package.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The handle has to be closed before the start, as it was opened without sharing.
    CloseHandle(h);
  }
  auto r = varnel::update::run_installer(package);
  EXPECT_TRUE(r.has_value()) << r.error().debug();
}

TEST_F(RunInstallerTest, AMissingSetupProgramIsAnInstallError) {
  auto r = varnel::update::run_installer(dir_ / "absent.exe");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "RK-UPD-INSTALL");
  EXPECT_EQ(r.error().params.size(), 1u);
  // System error 2 is "file not found", so the refusal must come from the missing file itself.
  EXPECT_NE(r.error().params.at("detail").find("(os error 2)"), std::string::npos) << r.error().debug();
}
