# The WebView2 SDK for the Windows window, restored by scripts/setup-third-party from
# cmake/webview2/webview2-sdk.csproj into build/third_party/nuget. Defines, when it is there,
# the target `webview2_sdk` (WebView2.h) and VARNEL_WEBVIEW2_LOADER (the SDK's x64
# WebView2Loader.dll, shipped beside varnel.exe); VARNEL_HAVE_WEBVIEW2 says whether it is.
set(VARNEL_NUGET_DIR ${CMAKE_SOURCE_DIR}/build/third_party/nuget CACHE PATH
    "NuGet package folder of the WebView2 SDK (scripts/setup-third-party)")
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/webview2/webview2-sdk.csproj _wv2_line
     REGEX "Include=\"Microsoft.Web.WebView2\"")
string(REGEX REPLACE ".*Version=\"([^\"]+)\".*" "\\1" VARNEL_WEBVIEW2_VERSION "${_wv2_line}")
set(_wv2 ${VARNEL_NUGET_DIR}/microsoft.web.webview2/${VARNEL_WEBVIEW2_VERSION}/build/native)
set(VARNEL_HAVE_WEBVIEW2 OFF)
if(EXISTS ${_wv2}/include/WebView2.h AND EXISTS ${_wv2}/x64/WebView2Loader.dll)
  if(NOT TARGET webview2_sdk)
    add_library(webview2_sdk INTERFACE)
    # compat/ maps the header's "EventToken.h" onto MinGW's eventtoken.h.
    target_include_directories(webview2_sdk SYSTEM INTERFACE
                               ${_wv2}/include ${CMAKE_SOURCE_DIR}/cmake/webview2/compat)
  endif()
  set(VARNEL_WEBVIEW2_LOADER ${_wv2}/x64/WebView2Loader.dll)
  set(VARNEL_HAVE_WEBVIEW2 ON)
else()
  message(STATUS "WebView2 SDK ${VARNEL_WEBVIEW2_VERSION} is missing (scripts/setup-third-party): "
                 "the Windows build leaves varnel.exe out")
endif()
