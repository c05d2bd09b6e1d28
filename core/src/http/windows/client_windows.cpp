// The HTTP client on WinHTTP, used synchronously. WinHTTP's receive time-out is the limit on
// the wait for the response headers and on each body read.
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>

#include <algorithm>
#include <string>

#include "http/client.hpp"
#include "os/wide.hpp"

namespace varnel::http {

namespace {

// Owns one WinHTTP handle and closes it at the end of its scope. Moving leaves the source null;
// move assignment swaps, so the old handle is closed when the source is destroyed.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET x) : h(x) {}
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  Handle(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// Decides HttpError::connect_or_timeout; name lookup and TLS failures count as connection
// failures.
bool is_connect_or_timeout(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_TIMEOUT:
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case WSAETIMEDOUT:  // some WinHTTP implementations pass socket codes through
    case WSAECONNREFUSED:
      return true;
    default:
      return false;
  }
}

// Gives the system's text for an error code, without its closing full stop and line break, because
// last_failure adds the code after it.
std::string message_of(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  // WinHTTP's own codes lie in the 12000 range and have their texts in winhttp.dll, not in the
  // system table. Code 12002 is looked up there, while code 5 needs the system table alone.
  HMODULE mod = code >= 12000 && code < 13000 ? GetModuleHandleW(L"winhttp.dll") : nullptr;
  if (mod != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, mod, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = os::from_wide(std::wstring_view(buf, n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, and LocalFree is its
  // matching release.
  if (buf != nullptr) LocalFree(buf);
  if (text.empty()) text = "WinHTTP error";
  return text;
}

// Must be called directly after the failed call. The code is fetched before any string is built,
// since other calls may overwrite it; in a return statement this also runs before the local
// handles are closed.
HttpError last_failure(const char* step) {
  DWORD code = GetLastError();
  return HttpError{std::string(step) + ": " + message_of(code) + " (os error " + std::to_string(code) + ")",
                   is_connect_or_timeout(code)};
}

int timeout_ms(std::chrono::milliseconds d) {
  // WinHTTP takes 0 as "no time-out", so 0 or a negative duration becomes 1 ms; values too large
  // for an int are held at its maximum.
  return static_cast<int>(std::clamp<std::int64_t>(d.count(), 1, 0x7fffffff));
}

// A response whose headers have been received. It owns the connection and request handles, so it
// stays readable after get returns, and destroying it ends the transfer.
class WinHttpResponse final : public Response {
 public:
  WinHttpResponse(Handle connection, Handle request, int status, std::optional<std::uint64_t> length)
      : connection_(std::move(connection)), request_(std::move(request)), status_(status), length_(length) {}
  int status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return length_; }
  std::expected<std::size_t, HttpError> read(std::span<std::byte> buf) override {
    if (buf.empty()) return 0;
    // Ask what has arrived first, so that a read returns what is there instead of waiting
    // for a full buffer.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request_.h, &available)) return std::unexpected(last_failure("read body"));
    // Zero available bytes after a successful query means the end of the body.
    if (available == 0) return 0;
    DWORD got = 0;
    // With a buffer of 65,536 bytes and 1,200 available, 1,200 are asked for. The 1 GiB bound
    // keeps the value within a DWORD.
    DWORD want = static_cast<DWORD>(std::min<std::size_t>({buf.size(), std::size_t{1} << 30, std::size_t{available}}));
    if (!WinHttpReadData(request_.h, buf.data(), want, &got)) return std::unexpected(last_failure("read body"));
    return static_cast<std::size_t>(got);
  }

 private:
  // Members are destroyed in reverse order, so the request is closed before the connection it was
  // opened on.
  Handle connection_;
  Handle request_;
  int status_;
  std::optional<std::uint64_t> length_;
};

// Holds the WinHTTP session. Each get opens its own connection and request on it and hands both to
// the response; on a failure their Handle objects close them.
class WinHttpClient final : public Client {
 public:
  WinHttpClient(Handle session, ClientOptions o) : session_(std::move(session)), options_(o) {}

  std::expected<std::unique_ptr<Response>, HttpError> get(const Request& r) override {
    std::wstring url = os::to_wide(r.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into url instead of
    // copying. The parts are therefore not zero-terminated, must be read with their lengths, and
    // need url to stay unchanged.
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return std::unexpected(last_failure("parse URL"));
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
      return std::unexpected(HttpError{"unsupported URL scheme", false});
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query is split off from the path and would be lost if not joined again: "/a" and "?b=1"
    // make "/a?b=1".
    if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // This only names the server; the network is first used by WinHttpSendRequest.
    Handle connection(WinHttpConnect(session_.h, host.c_str(), parts.nPort, 0));
    if (connection.h == nullptr) return std::unexpected(last_failure("connect"));
    DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (request.h == nullptr) return std::unexpected(last_failure("open request"));
    // With no redirects allowed, a 3xx answer comes back as the response itself. Otherwise only
    // the count is set and the rest of WinHTTP's redirect policy stays at its default.
    if (options_.max_redirects <= 0) {
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
      WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    } else {
      DWORD max = static_cast<DWORD>(options_.max_redirects);
      WinHttpSetOption(request.h, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max, sizeof max);
    }
    // The wait for the response headers has its own option beside the receive time-out.
    DWORD response_wait = static_cast<DWORD>(timeout_ms(options_.read_timeout));
    WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_wait, sizeof response_wait);
    std::wstring headers;
    // Each header needs its own line end, as all are passed as one block; the length -1 below lets
    // WinHTTP measure it.
    for (const auto& [k, v] : r.headers) headers += os::to_wide(k + ": " + v + "\r\n");
    if (!WinHttpSendRequest(request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
      return std::unexpected(last_failure("send request"));
    }
    // Redirects are followed inside this call, so the status and length read below belong to the
    // last response.
    if (!WinHttpReceiveResponse(request.h, nullptr)) return std::unexpected(last_failure("receive response"));

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return std::unexpected(last_failure("read status"));
    }
    std::optional<std::uint64_t> length;
    // Read as text, because the numeric form of the query is 32 bits wide and could not hold a
    // length of 4 GiB or more. A missing header or one too long for the buffer makes the query
    // fail, and the length then stays unstated.
    wchar_t text[32];
    DWORD text_size = sizeof text;
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &text_size,
                            WINHTTP_NO_HEADER_INDEX)) {
      std::uint64_t v = 0;
      bool ok = text_size > 0;
      for (DWORD i = 0; i < text_size / sizeof(wchar_t) && text[i] != 0; ++i) {
        // The bound is tested before multiplying: a v of up to 1844674407370955160 times 10 plus 9
        // still fits in 64 bits. A bad character or a larger number drops the length but does not
        // fail the request.
        if (text[i] < L'0' || text[i] > L'9' || v > (~std::uint64_t{0} - 9) / 10) {
          ok = false;
          break;
        }
        v = v * 10 + static_cast<std::uint64_t>(text[i] - L'0');
      }
      if (ok) length = v;
    }
    // Moving the handles out leaves the local ones null, so leaving the function closes nothing.
    return std::make_unique<WinHttpResponse>(std::move(connection), std::move(request), static_cast<int>(status),
                                             length);
  }

 private:
  Handle session_;
  ClientOptions options_;
};

}  // namespace

std::expected<std::unique_ptr<Client>, std::string> make_client(const ClientOptions& options) {
  Handle session(WinHttpOpen(L"Varnel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr) return std::unexpected(last_failure("open WinHTTP session").text);
  // Without a caller's limit, 60 s is passed, which is also WinHTTP's own connect default.
  int connect = options.connect_timeout ? timeout_ms(*options.connect_timeout) : 60'000;
  int read = timeout_ms(options.read_timeout);
  // The last two values are the send and the receive time-out; both use the read limit. Set on the
  // session, they pass to the requests opened from it.
  if (!WinHttpSetTimeouts(session.h, 0, connect, read, read)) {
    return std::unexpected(last_failure("set WinHTTP time-outs").text);
  }
  return std::make_unique<WinHttpClient>(std::move(session), options);
}

}  // namespace varnel::http
