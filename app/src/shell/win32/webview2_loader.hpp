#pragma once
// The WebView2 loader: WebView2Loader.dll from the SDK, shipped beside varnel.exe. It is loaded at
// run time from the program's own folder by full path (never searched for), and its one entry
// point creates the environment.

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "WebView2.h"

namespace varnel::app::win32 {

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

inline constexpr wchar_t kLoaderFileName[] = L"WebView2Loader.dll";

// The folder of the running program, without a trailing separator.
std::wstring program_folder();

// Loads the loader beside the program and returns its environment entry point.
std::expected<CreateEnvironmentFn, std::string> load_webview2_loader();

// The web view's data folder: "<local application data>\<identifier>\WebView2". Created by the
// runtime itself.
std::expected<std::wstring, std::string> webview_user_data_folder(std::wstring_view identifier);

}  // namespace varnel::app::win32
