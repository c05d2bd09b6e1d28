// The download's own threads (the body reader and the hashing thread) need no memory once they
// run: with every allocation outside the calling thread failing, a download still completes and
// a read failure still arrives with its text; a read that runs out of memory ends the call with
// an error, never the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "digest/sha256.hpp"
#include "download/download.hpp"
#include "download/part_state.hpp"
#include "os/file.hpp"
#include "support/failing_allocator.hpp"
#include "support/pattern_bytes.hpp"
#include "support/temp_dir.hpp"

namespace {

// While a thread holds this, every allocation of every other thread fails.
struct OtherThreadsWithoutMemory {
  OtherThreadsWithoutMemory() { varnel::testing::fail_allocation(0, std::numeric_limits<long>::max()); }
  ~OtherThreadsWithoutMemory() { varnel::testing::stop_failing(); }
  OtherThreadsWithoutMemory(const OtherThreadsWithoutMemory&) = delete;
  OtherThreadsWithoutMemory& operator=(const OtherThreadsWithoutMemory&) = delete;
  varnel::testing::ExemptThread exempt;
};

}  // namespace

namespace varnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kBody = testing_support::pattern_bytes(3u << 20, 5);
constexpr std::size_t kFailAt = 1u << 20;

// A response that hands out kBody in reads of up to 100,000 bytes, and at kFailAt fails (with
// a text made beforehand, or for want of memory) or goes on.
enum class AtFailAt { go_on, fail, no_memory };

class ScriptedResponse final : public http::Response {
 public:
  explicit ScriptedResponse(AtFailAt at) : at_fail_at_(at) {}
  int status() const override { return 200; }
  std::optional<std::uint64_t> content_length() const override { return kBody.size(); }
  std::expected<std::size_t, http::HttpError> read(std::span<std::byte> buf) override {
    if (at_ == kFailAt && at_fail_at_ == AtFailAt::no_memory) throw std::bad_alloc();
    if (at_ == kFailAt && at_fail_at_ == AtFailAt::fail) return std::move(failure_);
    std::size_t n = std::min({buf.size(), kBody.size() - at_, std::size_t{100000}});
    if (at_ < kFailAt) n = std::min(n, kFailAt - at_);
    std::memcpy(buf.data(), kBody.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  AtFailAt at_fail_at_;
  std::size_t at_ = 0;
  std::expected<std::size_t, http::HttpError> failure_ =
      std::unexpected(http::HttpError{"the connection was reset by the other side, long after it began", false});
};

class ScriptedClient final : public http::Client {
 public:
  explicit ScriptedClient(AtFailAt at) : at_(at) {}
  std::expected<std::unique_ptr<http::Response>, http::HttpError> get(const http::Request&) override {
    return std::make_unique<ScriptedResponse>(at_);
  }

 private:
  AtFailAt at_;
};

TEST(DownloadWithoutMemory, ItsThreadsEndEveryFailureAsAnErrorOfTheCall) {
  struct Case {
    const char* what;
    AtFailAt at;
    std::optional<CoreError> error;  // none: the download succeeds
  };
  const Case cases[] = {
      {"a whole body", AtFailAt::go_on, std::nullopt},
      {"a read failure", AtFailAt::fail,
       CoreError::detail("RK-DL-IO", "the connection was reset by the other side, long after it began")},
      {"a read that runs out of memory", AtFailAt::no_memory, CoreError::detail("RK-DL-IO", "out of memory")},
  };
  const std::string sha = sha256_hex(kBody);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir("varnel-dl-memory");
    const fs::path dest = dir.path() / "os.img";
    DownloadEnvironment env;
    env.clients = [&](const http::ClientOptions&) -> std::expected<std::unique_ptr<http::Client>, std::string> {
      return std::make_unique<ScriptedClient>(c.at);
    };
    std::vector<std::uint64_t> done;
    Status r;
    {
      OtherThreadsWithoutMemory no_memory;
      r = download_resumable("http://127.0.0.1:9/os.img", dest, kBody.size(), sha,
                             [&](std::uint64_t n, std::uint64_t) { done.push_back(n); }, 2000ms, 10s, env);
    }
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << r.error().debug();
      EXPECT_TRUE(os::read_file(dest).value_or("") == kBody);
      ASSERT_FALSE(done.empty());
      EXPECT_EQ(done.back(), kBody.size());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), *c.error);
    // Everything before the failure is in the part file and in its checkpoint.
    auto state = parse_part_state(os::read_file(state_path(dest)).value_or(""));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->downloaded, kFailAt);
    EXPECT_EQ(state->prefix_sha256, sha256_hex(std::string_view(kBody).substr(0, kFailAt)));
    EXPECT_EQ(os::read_file(part_path(dest)).value_or("").size(), kFailAt);
  }
}

}  // namespace
}  // namespace varnel
