#pragma once
// Answers the web view's resource requests for the application's own origin: the request's URI
// becomes a path, the page server finds the file (the page for every unknown path), and the
// answer is a status line, a header block and a body stream, as WebView2 takes them. The web view
// calls this from WebResourceRequested; nothing else of WebView2 is needed, so it runs without
// the runtime.

#include <objidl.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::app::win32 {

// The private origin the page is served from. ".localhost" names never reach a network.
inline constexpr wchar_t kAppOrigin[] = L"https://varnel.localhost";

// A file as the page server hands it out.
struct ServedFile {
  std::string mime;  // "text/html", ...
  std::string body;  // the decompressed bytes
  std::string csp;   // the content policy to send with it; empty for none
};

// Path (with its leading slash, no query or fragment) -> file; nullopt when nothing answers.
using PageServer = std::function<std::optional<ServedFile>(std::string_view path)>;

struct WebResponse {
  int status = 0;
  std::wstring reason;
  std::wstring headers;  // "Name: value" lines separated by CRLF
  std::string body;
};

// The path of `uri` below `origin` ("/styles.css"), or nullopt when `uri` is of another origin.
std::optional<std::string> path_in_origin(std::wstring_view uri, std::wstring_view origin);

// The answer to a request for `uri`: 200 with the file and its headers, 404 for another origin or
// when the server has nothing.
WebResponse respond(const PageServer& server, std::wstring_view uri);

// The body as the stream WebView2 reads; nullptr when no memory is left.
IStream* body_stream(const std::string& body);

}  // namespace varnel::app::win32
