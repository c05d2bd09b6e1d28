#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "os/file.hpp"
#include "os/io_error.hpp"
#include "process/process.hpp"
#include "os/wide.hpp"
#include "update/installer_name.hpp"
#include "update/msiexec_command.hpp"
#include "update/run_installer.hpp"

namespace varnel::update {

namespace {

CoreError install_error(const os::IoError& e) { return CoreError::detail("RK-UPD-INSTALL", e.text()); }

// msiexec.exe from the system folder, never one found by a search.
Status start_msi(const std::filesystem::path& installer) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return fail(install_error(os::last_error()));
  auto started =
      process::start_detached(msiexec_command(os::from_wide(std::wstring_view(dir, n)), os::path_to_utf8(installer)));
  if (!started) return fail(install_error(started.error().io));
  return {};
}

// Through the shell with the default verb: a program whose manifest asks for administrator
// rights gets the elevation prompt (CreateProcess would refuse it with ERROR_ELEVATION_REQUIRED).
Status start_through_shell(const std::filesystem::path& installer) {
  // The shell may hand the start to extensions that need COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  struct ComScope {
    bool owned;
    ~ComScope() {
      if (owned) CoUninitialize();
    }
  } scope{SUCCEEDED(com)};
  const std::wstring file = installer.wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;  // no process handle is asked for
  info.lpVerb = nullptr;
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return fail(install_error(os::last_error()));
  return {};
}

}  // namespace

Status run_installer(const std::filesystem::path& installer) {
  const std::string name = os::path_to_utf8(installer.filename());
  if (installer_start_kind(name) == InstallerStart::msiexec) return start_msi(installer);
  return start_through_shell(installer);
}

}  // namespace varnel::update
