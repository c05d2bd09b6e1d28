/*
 * Maps a request URI to a path within the application's origin, asks the page server for it and
 * shapes the result as a response. A foreign origin and a missing file end in the same 404.
 */
#include "shell/win32/web_resource.hpp"

#include <shlwapi.h>

#include "os/wide.hpp"
#include "shell/origin.hpp"

namespace varnel::app::win32 {

std::optional<std::string> path_in_origin(std::wstring_view uri, std::wstring_view origin) {
  std::string text = os::from_wide(uri);
  if (!shell::has_origin(text, os::from_wide(origin))) return std::nullopt;
  return shell::url_path(text);
}

WebResponse respond(const PageServer& server, std::wstring_view uri) {
  std::optional<std::string> path = path_in_origin(uri, kAppOrigin);
  std::optional<ServedFile> file;
  if (path) file = server(*path);
  if (!file) return WebResponse{404, L"Not Found", L"Content-Type: text/plain", {}};
  WebResponse r;
  r.status = 200;
  r.reason = L"OK";
  r.headers = L"Content-Type: " + os::to_wide(file->mime);
  // CRLF goes between header lines and not after the last, so without a policy the block is the
  // Content-Type line alone.
  if (!file->csp.empty()) r.headers += L"\r\nContent-Security-Policy: " + os::to_wide(file->csp);
  r.body = std::move(file->body);
  return r;
}

// The stream holds its own copy of the bytes, so `body` may go afterwards; the caller must release
// the stream.
IStream* body_stream(const std::string& body) {
  return SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                           static_cast<UINT>(body.size()));
}

}  // namespace varnel::app::win32
