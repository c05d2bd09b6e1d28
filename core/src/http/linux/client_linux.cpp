// The HTTP client on libcurl's multi interface, so that the body can be pulled piece by piece
// with our own limits on the wait for headers and on each read.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "http/client.hpp"

namespace varnel::http {

namespace {

using Clock = std::chrono::steady_clock;
// Checked before a piece is added, so the buffer can pass this by one piece: with 1,048,575 bytes
// waiting the next piece is still taken, with 1,048,576 the transfer is paused.
constexpr std::size_t kPauseAbove = 1 << 20;  // buffered body bytes before the transfer is paused

// Decides HttpError::connect_or_timeout. Name lookup and the TLS handshake count as connecting; a
// rejected certificate (CURLE_PEER_FAILED_VERIFICATION) falls to the default and does not.
bool is_connect_or_timeout(CURLcode c) {
  switch (c) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// One transfer with its own easy and multi handle. start runs it until the final headers are in,
// and read then drives it further. Nothing moves between calls, because curl works only inside
// pump or curl_easy_pause. on_header and on_body are called from there on the same thread, so the
// shared fields need no lock. Curl keeps the addresses of this object and of error_, which is why
// it must not be copied or moved.
class CurlResponse final : public Response {
 public:
  CurlResponse() = default;
  CurlResponse(const CurlResponse&) = delete;
  CurlResponse& operator=(const CurlResponse&) = delete;
  ~CurlResponse() override {
    // The easy handle has to leave the multi handle before either is cleaned up. The header list
    // goes after the easy handle, since curl uses the list without copying it.
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }

  std::expected<void, HttpError> start(const ClientOptions& o, const Request& r) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return std::unexpected(HttpError{"curl could not start a transfer", false});
    read_timeout_ = o.read_timeout;
    error_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals for time-outs, which does not suit a program with several
    // threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (o.max_redirects > 0) {
      curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(o.max_redirects));
    } else {
      curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (o.connect_timeout) {
      // At least 1 ms, because curl takes 0 as "use the built-in default".
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, o.connect_timeout->count())));
    }
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // The list copies each string, so the temporary may go at once.
    for (const auto& [k, v] : r.headers) headers_ = curl_slist_append(headers_, (k + ": " + v).c_str());
    if (headers_ != nullptr) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      return std::unexpected(HttpError{"curl could not start a transfer", false});
    }

    // Wait for the final response's headers (redirects included), or the end of the transfer.
    const auto deadline = Clock::now() + read_timeout_;
    while (!headers_done_ && !done_) {
      if (Clock::now() >= deadline) {
        return std::unexpected(HttpError{"operation timed out: no response within " + seconds_text(), true});
      }
      if (auto p = pump(deadline, [this] { return headers_done_; }); !p) return std::unexpected(p.error());
    }
    // A transfer that failed after the final headers arrived gives its error at the read
    // after the body bytes that did arrive.
    if (done_ && result_ != CURLE_OK && !headers_done_) return std::unexpected(transfer_error());
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = static_cast<int>(code);
    curl_off_t len = -1;
    // Curl gives -1 for an unstated length, which leaves length_ empty. A stated 0 is kept as 0.
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0) {
      length_ = static_cast<std::uint64_t>(len);
    }
    return {};
  }

  int status() const override { return status_; }
  std::optional<std::uint64_t> content_length() const override { return length_; }

  // Gives bytes in the order they arrived: buffered ones first, otherwise straight from the
  // transfer. The transfer's failure or the end (0) is given only once the buffer is empty, and
  // later reads give the same again.
  std::expected<std::size_t, HttpError> read(std::span<std::byte> buf) override {
    if (buf.empty()) return 0;
    const auto deadline = Clock::now() + read_timeout_;
    if (pending_.size() == taken_ && !done_) {
      // Nothing buffered: let the transfer write straight into the caller's buffer.
      direct_ = buf;
      direct_got_ = 0;
      while (direct_got_ == 0 && pending_.size() == taken_ && !done_) {
        if (Clock::now() >= deadline) {
          // direct_ must be cleared on each way out, or a later on_body would write into a buffer
          // the caller may have released.
          direct_ = {};
          return std::unexpected(HttpError{"operation timed out: no data received within " + seconds_text(), true});
        }
        auto p = pump(deadline, [this] { return direct_got_ > 0 || pending_.size() > taken_; });
        if (!p) {
          direct_ = {};
          return std::unexpected(p.error());
        }
      }
      direct_ = {};
      if (direct_got_ > 0) return direct_got_;
    }
    if (pending_.size() > taken_) {
      std::size_t n = std::min(buf.size(), pending_.size() - taken_);
      std::memcpy(buf.data(), pending_.data() + taken_, n);
      taken_ += n;
      if (taken_ == pending_.size()) {
        // The buffer and paused_ are reset before curl_easy_pause, because that call may itself
        // run on_body, which can fill pending_ and pause again. A paused transfer goes on only
        // when the buffer is quite empty, not as soon as it falls below kPauseAbove.
        pending_.clear();
        taken_ = 0;
        if (paused_) {
          paused_ = false;
          curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
      }
      return n;
    }
    if (result_ != CURLE_OK) return std::unexpected(transfer_error());
    return 0;
  }

 private:
  std::string seconds_text() const {
    // Whole seconds, cut off: 30,000 ms gives "30 s", 1,500 ms gives "1 s".
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(read_timeout_).count()) + " s";
  }

  HttpError transfer_error() const {
    std::string text = curl_easy_strerror(result_);
    // error_ holds curl's detail on this failure and may be empty, in which case the general text
    // stands alone.
    if (error_[0] != '\0') text += ": " + std::string(error_);
    return HttpError{std::move(text), is_connect_or_timeout(result_)};
  }

  // One round of the transfer: waits for the socket up to the deadline, then moves data.
  template <class Ready>
  std::expected<void, HttpError> pump(Clock::time_point deadline, Ready ready) {
    // Data is moved first, and the socket is waited for only when that brought neither the end nor
    // what the caller wants. Success does not mean ready: the wait may have run out, so both
    // callers loop and test their own condition and the deadline.
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    if (mc != CURLM_OK) return std::unexpected(HttpError{curl_multi_strerror(mc), false});
    collect();
    if (done_ || ready()) return {};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return {};
    int numfds = 0;
    // One wait lasts at most 1,000 ms, even with more time left; the caller's loop then starts the
    // next round.
    mc = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, 1000)), &numfds);
    if (mc != CURLM_OK) return std::unexpected(HttpError{curl_multi_strerror(mc), false});
    return {};
  }

  void collect() {
    int queued = 0;
    // The message belongs to curl, so the result is copied out at once. Only this multi handle's
    // single transfer can report here.
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = m->data.result;
      }
    }
  }

  // Called by curl once per header line, for each response in a redirect chain. Giving back any
  // number other than len would make curl abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    std::size_t len = size * n;
    std::string_view line(data, len);
    // A status line starts a new response, so the Location of the one before no longer counts.
    if (line.starts_with("HTTP/")) {
      self->has_location_ = false;
    } else if (line.size() >= 9 && curl_strnequal(line.data(), "location:", 9)) {
      self->has_location_ = true;
    } else if (line == "\r\n" || line == "\n") {
      // End of one response's headers: the final one unless a redirect will be followed.
      long code = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
      // A 302 with a Location is waited past when redirects are followed. A 304, or a 302 without
      // Location, is final, and a 1xx such as 100 is passed over.
      bool followed = self->follows_ && code >= 300 && code < 400 && self->has_location_;
      if (code >= 200 && !followed) self->headers_done_ = true;
    }
    return len;
  }

  // Fills the caller's buffer while a read waits, and keeps the rest. With room for 1,000 bytes, a
  // piece of 1,600 puts 1,000 there and 600 in pending_. During start direct_ is empty, so
  // everything is buffered.
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self_ptr) {
    auto* self = static_cast<CurlResponse*>(self_ptr);
    std::size_t len = size * n;
    // Pausing takes none of this piece; curl hands the same bytes over again after the transfer is
    // resumed.
    if (self->pending_.size() - self->taken_ >= kPauseAbove) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->headers_done_ = true;
    std::size_t direct = 0;
    // Once anything is buffered, later pieces must queue behind it, or the bytes would come out of
    // order.
    if (self->pending_.size() == self->taken_ && self->direct_got_ < self->direct_.size()) {
      direct = std::min(len, self->direct_.size() - self->direct_got_);
      std::memcpy(self->direct_.data() + self->direct_got_, data, direct);
      self->direct_got_ += direct;
    }
    self->pending_.append(data + direct, len - direct);
    return len;
  }

  friend class CurlClient;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE];
  std::chrono::milliseconds read_timeout_{30'000};
  bool follows_ = true;
  bool has_location_ = false;
  bool headers_done_ = false;
  bool done_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::optional<std::uint64_t> length_;
  std::string pending_;
  // Bytes at the front of pending_ already given out; taken_ equal to pending_.size() means
  // nothing is buffered.
  std::size_t taken_ = 0;
  std::span<std::byte> direct_;  // the caller's buffer during a read with nothing buffered
  std::size_t direct_got_ = 0;
};

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions o) : options_(o) {}
  std::expected<std::unique_ptr<Response>, HttpError> get(const Request& request) override {
    auto r = std::make_unique<CurlResponse>();
    // Set before start, because on_header needs it while start is running.
    r->follows_ = options_.max_redirects > 0;
    if (auto s = r->start(options_, request); !s) return std::unexpected(s.error());
    return r;
  }

 private:
  ClientOptions options_;
};

}  // namespace

std::expected<std::unique_ptr<Client>, std::string> make_client(const ClientOptions& options) {
  // Run once per process, at the first call; a failure is remembered and given to each later call
  // too.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return std::unexpected(std::string("curl could not start: ") + curl_easy_strerror(init));
  return std::make_unique<CurlClient>(options);
}

}  // namespace varnel::http
