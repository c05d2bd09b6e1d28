#include "download/download.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "digest/hex.hpp"
#include "digest/sha256.hpp"
#include "download/body_ring.hpp"
#include "download/part_state.hpp"
#include "log/log.hpp"
#include "os/file.hpp"
#include "text/utf8.hpp"

namespace varnel {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPieceBytes = BodyRing::kPieceBytes;
// Bytes in flight between the network, the digest and the part file, and the most pieces among
// them (reads can be short). Small enough that the bytes are still in the cache when they are
// hashed and written, large enough for several whole reads.
constexpr std::size_t kRingBytes = std::size_t{2} << 20;
constexpr std::size_t kRingPieces = 512;
// The most one read of the body asks for: as much as the client takes in at once (libcurl's
// buffer), so that its bytes land in the ring whole; they are counted in pieces of 64 KiB.
constexpr std::size_t kReadBytes = std::size_t{256} << 10;
// Pieces settled in one step.
constexpr std::size_t kSettleBatch = 64;
constexpr std::uint64_t kProgressBytes = 16'777'215;  // more than this since the last line
constexpr auto kProgressInterval = std::chrono::seconds(5);

// Destinations with a download running in this process; a second one is refused.
class DestinationClaim {
 public:
  explicit DestinationClaim(const fs::path& destination) {
    std::error_code ec;
    fs::path abs = fs::absolute(destination, ec);
    key_ = (ec ? destination : abs).lexically_normal().native();
    std::lock_guard lk(mu());
    held_ = running().insert(key_).second;
  }
  DestinationClaim(const DestinationClaim&) = delete;
  DestinationClaim& operator=(const DestinationClaim&) = delete;
  ~DestinationClaim() {
    if (!held_) return;
    std::lock_guard lk(mu());
    running().erase(key_);
  }
  bool held() const { return held_; }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static std::set<fs::path::string_type>& running() {
    static std::set<fs::path::string_type> s;
    return s;
  }
  fs::path::string_type key_;
  bool held_ = false;
};

// A path's own characters as UTF-8 text, invalid sequences replaced.
template <class C>
std::string native_text(const std::basic_string<C>& s) {
  if constexpr (sizeof(C) == 2) {
    return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
  } else {
    return text::from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
  }
}

void remove_quietly(const fs::path& p) { (void)os::remove_file(p); }

// Judges the checkpoint; on acceptance gives the hash state over the checkpointed bytes. The
// part file may run past its checkpoint (pieces written after the last state write, as any abrupt
// end leaves it): only its first "downloaded" bytes are read and must match; the rest is cut off
// when the part file is opened for the transfer. A shorter part file is refused.
std::optional<std::pair<std::uint64_t, Sha256>> judge_checkpoint(const fs::path& part, const fs::path& state,
                                                                 std::string_view url, std::string_view sha256) {
  std::error_code ec;
  if (!fs::exists(part, ec) || !fs::exists(state, ec)) return std::nullopt;
  auto bytes = os::read_file(state);
  if (!bytes) return std::nullopt;
  auto st = parse_part_state(*bytes);
  if (!st) return std::nullopt;
  if (st->url != url || st->sha256 != sha256) return std::nullopt;
  if (st->downloaded == 0) return std::nullopt;
  auto file = os::File::open(part, os::OpenMode::read);
  if (!file) return std::nullopt;
  Sha256 sha;
  std::vector<std::byte> buf(kPieceBytes);
  std::uint64_t total = 0;
  while (total < st->downloaded) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), st->downloaded - total));
    auto n = file->read(std::span<std::byte>(buf).first(want));
    if (!n || *n == 0) return std::nullopt;
    sha.update(std::span<const std::byte>(buf).first(*n));
    total += *n;
  }
  if (sha.hex() != st->prefix_sha256) return std::nullopt;
  return std::make_pair(total, std::move(sha));
}

// Keeps the checkpoint beside the part file. The file is emptied when first opened and then
// rewritten whole after every piece; the text never gets shorter (only "downloaded" grows), so
// rewriting in place leaves exactly the new document. Failures are ignored: the next piece tries
// again, and a broken checkpoint is only a download that starts from zero.
class StateWriter {
 public:
  explicit StateWriter(fs::path path) : path_(std::move(path)) {}
  void write(std::string_view url, std::string_view sha256, std::uint64_t downloaded, const std::string& prefix_sha256) {
    std::string text = part_state_json({std::string(url), std::string(sha256), downloaded, prefix_sha256});
    if (!file_.is_open()) {
      auto f = os::File::open(path_, os::OpenMode::write_truncate);
      if (!f) return;
      file_ = std::move(*f);
      written_ = 0;
    }
    bool ok = file_.seek(0).has_value() && file_.write_all(text).has_value();
    if (ok && text.size() < written_) ok = file_.set_size(text.size()).has_value();
    if (!ok) {
      file_.close();
      return;
    }
    written_ = text.size();
  }
  void close() { file_.close(); }

 private:
  fs::path path_;
  os::File file_;
  std::size_t written_ = 0;
};

// Cuts the part file to the bytes its checkpoint covers.
os::IoResult<void> cut_part_file(const fs::path& part, std::uint64_t length) {
  auto file = os::File::open(part, os::OpenMode::read_write);
  if (!file) return std::unexpected(file.error());
  return file->set_size(length);
}

// The downloading thread's hold on the ring: leaving closes it (the reader ends by itself at its
// next step) and waits for the hashing thread, which ends within one piece.
struct RingUse {
  explicit RingUse(std::shared_ptr<BodyRing> r) : ring(std::move(r)) {}
  RingUse(const RingUse&) = delete;
  RingUse& operator=(const RingUse&) = delete;
  ~RingUse() {
    ring->close();
    if (hasher.joinable()) hasher.join();
  }
  std::shared_ptr<BodyRing> ring;
  std::thread hasher;
};

std::string optional_text(std::optional<std::uint64_t> v) { return v ? std::to_string(*v) : std::string(); }

struct Transfer {
  std::string_view url;
  const fs::path& destination;
  std::uint64_t expected_size;
  std::string_view expected_sha256;
  const DownloadProgress& progress;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds stall_timeout;
  const DownloadEnvironment& env;

  Status run() {
    const fs::path part = part_path(destination);
    const fs::path state = state_path(destination);
    std::uint64_t resume = 0;
    Sha256 running;

    if (auto accepted = judge_checkpoint(part, state, url, expected_sha256)) {
      resume = accepted->first;
      running = std::move(accepted->second);
      log_event("download", "download.resume", {{"from_bytes", std::to_string(resume)}});
    } else {
      remove_quietly(part);
    }

    http::ClientOptions options;
    options.connect_timeout = connect_timeout;
    auto client = env.clients(options);
    if (!client) return fail("RK-NET-OFFLINE", client.error());
    http::Request request{std::string(url), {}};
    if (resume > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(resume) + "-");
    auto response = (*client)->get(request);
    if (!response) {
      return fail(response.error().connect_or_timeout ? "RK-NET-OFFLINE" : "RK-DL-IO", response.error().text);
    }
    const int status = (*response)->status();
    log_event("download", "download.response",
              {{"status", std::to_string(status)},
               {"content_length", optional_text((*response)->content_length())},
               {"resume_from", std::to_string(resume)}});
    if (status == 200) {
      if (resume > 0) {
        resume = 0;
        running = Sha256();
        remove_quietly(part);
      }
    } else if (status != 206) {
      if (status == 416 && resume > 0) {
        // The server refuses the range the checkpoint asks for. When the part file already is
        // the whole file (a download that ended before it was moved into place), finish it
        // without asking again. Otherwise drop the checkpoint so that the next attempt starts
        // from the beginning instead of failing the same way forever.
        if ((expected_size == 0 || resume == expected_size) && running_digest_hex(running) == expected_sha256) {
          response->reset();
          if (auto r = cut_part_file(part, resume); !r) return fail(download_io_error(r.error()));
          if (auto r = os::replace_file(part, destination); !r) return fail(download_io_error(r.error()));
          remove_quietly(state);
          if (progress) progress(resume, expected_size);
          return {};
        }
        remove_quietly(part);
        remove_quietly(state);
      }
      return fail(CoreError::make("RK-DL-IO").with_param("status", std::to_string(status)));
    }

    auto file = os::File::open(part, os::OpenMode::read_write);
    if (!file) return fail(download_io_error(file.error()));
    if (auto s = file->seek(resume); !s) return fail(download_io_error(s.error()));
    // Only a length that differs is set: cutting an empty file to nothing would have some file
    // systems (ext4) push the whole file to the disk when it is closed.
    if (auto length = file->size(); !length || *length != resume) {
      if (auto s = file->set_size(resume); !s) return fail(download_io_error(s.error()));
    }

    // Receiving, hashing and writing overlap: the body reader and a hashing thread fill and
    // hash the ring; this thread writes it to the part file and settles piece by piece.
    std::string digest = running_digest_hex(running);
    auto ring = std::make_shared<BodyRing>(kRingBytes, kRingPieces, kReadBytes, std::move(running));
    RingUse use(ring);
    try {
      use.hasher = std::thread([ring] { ring->hash_loop(); });
      std::thread(body_reader_loop, std::move(*response), ring).detach();
    } catch (const std::exception& e) {
      return fail("RK-DL-IO", std::string("could not start the body reader: ") + e.what());
    }

    StateWriter state_writer(state);
    std::array<BodyRing::Settled, kSettleBatch> settled;
    std::uint64_t downloaded = resume;
    std::uint64_t last_logged = resume;
    auto mark = env.now();
    for (;;) {
      auto w = ring->wait(stall_timeout);
      if (w == BodyRing::Wait::timeout) {
        return fail(CoreError::make("RK-DL-STALL")
                        .with_param("downloaded", std::to_string(downloaded))
                        .with_param("stalled_secs",
                                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall_timeout).count())));
      }
      if (w == BodyRing::Wait::ended) {
        if (auto f = ring->failure()) return fail("RK-DL-IO", *f);
        break;
      }
      std::size_t pieces = 0;
      if (auto run = ring->unwritten(pieces); pieces > 0) {
        if (auto s = file->write_all(run); !s) return fail(download_io_error(s.error()));
        ring->written(pieces);
      }
      // Each piece that is in the file and in the digest, in order, as if it had come alone.
      while (const std::size_t count = ring->settle(settled)) {
        for (const auto& piece : std::span(settled).first(count)) {
          digest = hex_encode(std::span<const std::uint8_t>(piece.running));
          downloaded += piece.size;
          if (progress) progress(downloaded, expected_size);
          auto now = env.now();
          if (now - mark >= kProgressInterval && downloaded - last_logged > kProgressBytes) {
            log_event("download", "download.progress",
                      {{"downloaded", std::to_string(downloaded)}, {"total", std::to_string(expected_size)}});
            mark = now;
            last_logged = downloaded;
          }
          state_writer.write(url, expected_sha256, downloaded, digest);
        }
      }
    }
    state_writer.close();

    if (expected_size > 0 && expected_size != downloaded) {
      return fail("RK-DL-IO", "size mismatch: got " + std::to_string(downloaded) + ", want " +
                                  std::to_string(expected_size));
    }
    const std::string& got = digest;
    if (got != expected_sha256) {
      remove_quietly(part);
      remove_quietly(state);
      return fail(CoreError::make("RK-DL-HASH").with_param("expected", std::string(expected_sha256)).with_param("got", got));
    }
    if (auto r = os::replace_file(part, destination); !r) return fail(download_io_error(r.error()));
    remove_quietly(state);
    return {};
  }
};

}  // namespace

CoreError download_io_error(const os::IoError& e) { return CoreError::detail("RK-DL-IO", e.text()); }

std::string download_log_name(const std::filesystem::path& destination) {
  fs::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") return {};
  return native_text(name.native());
}

void body_reader_loop(std::unique_ptr<http::Response> response, std::shared_ptr<BodyRing> ring) {
  // Whatever ends this loop ends the body for the other two; the response goes first.
  struct End {
    std::unique_ptr<http::Response>& response;
    BodyRing& ring;
    ~End() {
      response.reset();
      ring.finish();
    }
  } end{response, *ring};
  // Nothing here allocates but the client's read; a failure, also for want of memory, becomes
  // the end of the body.
  try {
    for (;;) {
      // Each read lands in the ring's room for the next read.
      auto room = ring->reserve();
      if (room.empty()) return;
      auto n = response->read(room);
      if (!n) {
        ring->fail(std::move(n.error().text));
        return;
      }
      if (*n == 0 || !ring->commit(*n)) return;
    }
  } catch (const std::bad_alloc&) {
    ring->fail_without_text("out of memory");
  } catch (...) {
    ring->fail_without_text("the body could not be read");
  }
}

Status download_resumable(std::string_view url, const std::filesystem::path& destination,
                          std::uint64_t expected_size, std::string_view expected_sha256,
                          const DownloadProgress& progress, std::chrono::milliseconds connect_timeout,
                          std::chrono::milliseconds stall_timeout, const DownloadEnvironment& env) {
  const auto start = env.now();
  const std::string name = download_log_name(destination);
  log_event("download", "download.start",
            {{"url", url}, {"dest", name}, {"expected_bytes", std::to_string(expected_size)}});
  Status outcome;
  {
    DestinationClaim claim(destination);
    if (!claim.held()) {
      outcome = fail("RK-DL-IO", "a download to " + name + " is already running");
    } else {
      Transfer t{url, destination, expected_size, expected_sha256, progress, connect_timeout, stall_timeout, env};
      outcome = t.run();
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(env.now() - start).count();
  if (outcome) {
    log_event("download", "download.done",
              {{"dest", name}, {"bytes", std::to_string(expected_size)}, {"elapsed_ms", std::to_string(elapsed)}});
  } else {
    auto d = outcome.error().params.find("detail");
    log_event("download", "download.fail",
              {{"code", outcome.error().code},
               {"detail", d != outcome.error().params.end() ? d->second : std::string()},
               {"elapsed_ms", std::to_string(elapsed)}});
  }
  return outcome;
}

Status download_image(std::string_view url, const std::filesystem::path& destination, std::uint64_t expected_size,
                      std::string_view expected_sha256, const DownloadProgress& progress) {
  return download_resumable(url, destination, expected_size, expected_sha256, progress, kImageConnectTimeout,
                            kImageStallTimeout);
}

}  // namespace varnel
