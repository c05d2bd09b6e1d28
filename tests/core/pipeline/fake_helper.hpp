#pragma once
// A scripted helper for tests: the helper's side of one transfer, on its own thread, over one
// end of an in-memory channel, with the frames and messages of the real protocol. The script
// chooses a fault; the record says what the helper received.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pipeline/channel.hpp"
#include "digest/sha256.hpp"
#include "helper_client/control.hpp"
#include "helper_client/frame.hpp"

namespace varnel::test {

struct FakeHelperScript {
  std::string token_hash;       // sha256_hex of the token it accepts
  std::uint64_t expect_bytes = 0;
  // The n-th poll (from 1) is answered with an error result, or is never answered (a stall
  // until release(), then the helper's end closes).
  int fail_poll = 0;
  std::string fail_code = "RK-WRITE-IO";
  std::string fail_detail = "write: The device is not ready. (os error 21)";
  int stall_poll = 0;
  // The helper's end closes after this many data frames (a helper that dies).
  int close_after_frames = 0;
  // Faults in the read-back digests.
  std::optional<std::size_t> flip_segment;  // that digest's last character changed
  bool drop_segment = false;
  bool verify_error = false;  // a failed read-back instead of digests
  // Faults in the injection answer.
  enum class Inject { right, reorder, wrong_digest_of_last, drop_last, error } inject = Inject::right;
};

struct FakeHelperRecord {
  std::vector<std::string> controls;  // tags of the control messages received, in order
  int data_frames = 0;
  std::vector<std::byte> image;
  std::uint64_t segment_len = 0;
  std::vector<InjectFileMsg> injected;
};

class FakeHelper {
 public:
  FakeHelper(FakeHelperScript script, std::unique_ptr<ChannelEnd> end)
      : script_(std::move(script)), end_(std::move(end)) {
    thread_ = std::thread([this] {
      serve();
      end_->close();
    });
  }
  ~FakeHelper() {
    release();
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the helper to end; gives what it received.
  const FakeHelperRecord& finish() {
    release();
    if (thread_.joinable()) thread_.join();
    return record_;
  }
  // Ends a stall.
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  bool stalled() const { return stalled_; }

 private:
  using Result = control::Result;
  void send(const Control& c) { (void)write_control(*end_, c); }
  void error(std::string code, std::string detail) { send(Result{"error", std::move(code), std::move(detail)}); }

  void serve() {
    auto first = read_frame(*end_);
    if (!first || first->kind != 'C') return;
    auto hello = parse_control(first->payload);
    if (!hello || !std::holds_alternative<control::Hello>(*hello)) return;
    record_.controls.push_back("hello");
    if (sha256_hex(std::get<control::Hello>(*hello).token) != script_.token_hash)
      return error("RK-HELPER-DENIED", "token hash mismatch");
    send(control::Ready{});

    int polls = 0;
    std::uint64_t segment_len = 0;
    for (;;) {
      auto f = read_frame(*end_);
      if (!f) return;
      if (f->kind == 'D') {
        record_.image.insert(record_.image.end(), f->payload.begin(), f->payload.end());
        ++record_.data_frames;
        if (record_.data_frames == script_.close_after_frames) return;
        if (record_.image.size() > script_.expect_bytes)
          return error("RK-WRITE-IO", "received more than expect_bytes (" + std::to_string(script_.expect_bytes) + ")");
        continue;
      }
      auto c = parse_control(f->payload);
      if (!c) return error("RK-HELPER-PROTOCOL", "parse control: RK-HELPER-PROTOCOL");
      record_.controls.emplace_back(control_tag(*c));
      if (std::holds_alternative<control::PollProgress>(*c)) {
        ++polls;
        if (polls == script_.stall_poll) {
          std::unique_lock lock(m_);
          stalled_ = true;
          cv_.wait(lock, [&] { return released_; });
          return;
        }
        if (polls == script_.fail_poll) return error(script_.fail_code, script_.fail_detail);
        send(control::Progress{record_.image.size()});
      } else if (std::holds_alternative<control::Cancel>(*c)) {
        return error("RK-WIZARD-STATE", "cancelled by client");
      } else if (auto* s = std::get_if<control::Segments>(&*c)) {
        segment_len = s->segment_len;
        break;
      } else {
        return error("RK-HELPER-PROTOCOL", "unexpected control in data phase");
      }
    }
    record_.segment_len = segment_len;
    if (record_.image.size() != script_.expect_bytes) {
      return error("RK-WRITE-IO", "written " + std::to_string(record_.image.size()) + " != expected " +
                                      std::to_string(script_.expect_bytes));
    }
    if (script_.verify_error) return error("RK-VERIFY-FAIL", "readback EOF before expected bytes");
    std::vector<std::string> hashes;
    const std::span<const std::byte> all(record_.image);
    for (std::uint64_t at = 0; at < all.size(); at += segment_len) {
      const auto n = std::min<std::uint64_t>(segment_len, all.size() - at);
      hashes.push_back(sha256_hex(all.subspan(at, n)));
      send(control::VerifyProgress{at + n});
    }
    if (script_.flip_segment && *script_.flip_segment < hashes.size()) hashes[*script_.flip_segment].back() ^= 1;
    if (script_.drop_segment && !hashes.empty()) hashes.pop_back();
    send(control::SegmentHashes{hashes});

    auto f = read_frame(*end_);
    if (!f || f->kind != 'C') return;
    auto c = parse_control(f->payload);
    if (!c) return;
    record_.controls.emplace_back(control_tag(*c));
    if (std::holds_alternative<control::Complete>(*c)) return send(Result{"ok", std::nullopt, std::nullopt});
    auto* inject = std::get_if<control::Inject>(&*c);
    if (inject == nullptr) return error("RK-HELPER-PROTOCOL", "unexpected control after SegmentHashes");
    record_.injected = inject->files;
    using I = FakeHelperScript::Inject;
    if (script_.inject == I::error) return error("RK-INJECT-INVALID", "inject file set: too large");
    std::vector<InjectHashMsg> done;
    for (const auto& file : inject->files) done.push_back({file.name, sha256_hex(file.text)});
    if (script_.inject == I::reorder && done.size() > 1) std::swap(done[0], done[1]);
    if (script_.inject == I::wrong_digest_of_last && !done.empty()) done.back().sha256 = sha256_hex("other");
    if (script_.inject == I::drop_last && !done.empty()) done.pop_back();
    send(control::InjectDone{done});
    send(Result{"ok", std::nullopt, std::nullopt});
  }

  FakeHelperScript script_;
  std::unique_ptr<ChannelEnd> end_;
  FakeHelperRecord record_;
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<bool> stalled_{false};
  std::thread thread_;
};

}  // namespace varnel::test
