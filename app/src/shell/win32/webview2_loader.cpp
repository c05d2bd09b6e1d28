/*
 * Finds the program's folder, loads the WebView2 loader from it and works out where the web view
 * keeps its data. Failures come back as text that names the step and carries the system's message.
 */
#include "shell/win32/webview2_loader.hpp"

#include <shlobj.h>

#include "shell/win32/system_error_text.hpp"

namespace varnel::app::win32 {

std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off. With 260 characters, a result
    // of 259 fits, while 260 makes the buffer grow to 520 and the call run again.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::expected<CreateEnvironmentFn, std::string> load_webview2_loader() {
  std::wstring folder = program_folder();
  if (folder.empty()) {
    return std::unexpected(system_error_text("GetModuleFileNameW", GetLastError()));
  }
  std::wstring path = folder + L"\\" + kLoaderFileName;
  // With a full path, this flag makes Windows look for the DLL's own dependencies in the DLL's
  // folder instead of the program's.
  HMODULE loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!loader) {
    return std::unexpected(system_error_text("loading WebView2Loader.dll", GetLastError()));
  }
  auto entry = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!entry) {
    return std::unexpected(
        system_error_text("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions",
                          GetLastError()));
  }
  // The module stays loaded, because the returned pointer leads into its code.
  return entry;
}

std::expected<std::wstring, std::string> webview_user_data_folder(std::wstring_view identifier) {
  PWSTR local = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  if (FAILED(hr)) {
    // The shell may set the pointer even when the call fails, and the caller has to free it in
    // both cases.
    if (local) CoTaskMemFree(local);
    return std::unexpected(hresult_text("the local application data folder", hr));
  }
  std::wstring folder = local;
  CoTaskMemFree(local);
  folder += L"\\";
  folder += identifier;
  folder += L"\\WebView2";
  return folder;
}

}  // namespace varnel::app::win32
