#include "transfer.hpp"

#include <gtest/gtest.h>

#include "aligned_writer.hpp"
#include "digest/sha256.hpp"
#include "fakes.hpp"

namespace varnel::helper {
namespace {

using testing::MemoryTarget;
using testing::ScriptedPipe;

constexpr std::uint64_t kMiB = 1'048'576;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

std::vector<std::string> segment_hashes(const std::string& image, std::size_t seg) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < image.size(); at += seg) out.push_back(sha256_hex(std::string_view(image).substr(at, seg)));
  return out;
}

Injector no_injector() {
  return [](WriteTarget&, std::uint64_t, const std::vector<InjectFileMsg>&) -> Result<InjectedFiles> {
    ADD_FAILURE() << "injector called";
    return InjectedFiles{};
  };
}

template <class T>
std::vector<T> replies_of(ScriptedPipe& pipe) {
  std::vector<T> out;
  for (auto& c : pipe.replies())
    if (auto* m = std::get_if<T>(&c)) out.push_back(*m);
  return out;
}

TEST(Transfer, WritesReadsBackAndCompletes) {
  const std::string image = pattern(10'000);
  ScriptedPipe pipe;
  pipe.data(image.substr(0, 4096));
  pipe.control(control::PollProgress{});
  pipe.data(image.substr(4096));
  pipe.control(control::Segments{4000, {"ignored"}});
  pipe.control(control::Complete{});
  MemoryTarget target;

  ASSERT_TRUE(run_transfer(image.size(), pipe, target, 1, no_injector()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.bytes.data()), target.bytes.size()), image);
  EXPECT_EQ(target.syncs, 1);
  auto replies = pipe.replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(std::get<control::Progress>(replies[0]).written, 4096u);
  EXPECT_EQ(std::get<control::VerifyProgress>(replies[1]).read, 10'000u);
  EXPECT_EQ(std::get<control::SegmentHashes>(replies[2]).hashes, segment_hashes(image, 4000));
}

TEST(Transfer, PadsTheLastSectorAndHashesOnlyTheImage) {
  const std::string image = pattern(1000);
  ScriptedPipe pipe;
  pipe.data(image.substr(0, 300));
  pipe.data(image.substr(300));
  pipe.control(control::Segments{64, {}});
  pipe.control(control::Complete{});
  MemoryTarget target;

  ASSERT_TRUE(run_transfer(image.size(), pipe, target, 512, no_injector()));
  ASSERT_EQ(target.bytes.size(), 1024u);
  for (auto w : target.writes) EXPECT_EQ(w % 512, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.bytes.data()), 1000), image);
  for (std::size_t i = 1000; i < 1024; ++i) EXPECT_EQ(target.bytes[i], std::byte{0});
  EXPECT_EQ(target.reads, (std::vector<std::size_t>{1024}));
  auto hashes = replies_of<control::SegmentHashes>(pipe);
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].hashes, segment_hashes(image, 64));
  EXPECT_EQ(replies_of<control::VerifyProgress>(pipe)[0].read, 1000u);
}

TEST(Transfer, EmptyImageSendsNoProgressAndNoHashes) {
  ScriptedPipe pipe;
  pipe.control(control::Segments{kMiB, {}});
  pipe.control(control::Complete{});
  MemoryTarget target;
  ASSERT_TRUE(run_transfer(0, pipe, target, 512, no_injector()));
  EXPECT_TRUE(target.writes.empty());
  auto replies = pipe.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(std::get<control::SegmentHashes>(replies[0]).hashes.empty());
}

TEST(Transfer, VerifyProgressEvery16MiBAndSegmentsOf64MiB) {
  // 150 MiB in 5 MiB frames, read back in 1 MiB reads.
  const std::uint64_t size = 150 * kMiB;
  ScriptedPipe pipe;
  for (int i = 0; i < 30; ++i) pipe.zeros(5 * kMiB);
  pipe.control(control::Segments{64 * kMiB, {}});
  pipe.control(control::Complete{});
  MemoryTarget target(false);
  ASSERT_TRUE(run_transfer(size, pipe, target, 512, no_injector()));

  std::vector<std::uint64_t> reported;
  for (auto& v : replies_of<control::VerifyProgress>(pipe)) reported.push_back(v.read);
  std::vector<std::uint64_t> want = {1 * kMiB};
  for (std::uint64_t m = 16; m < 150; m += 16) want.push_back(m * kMiB);
  EXPECT_EQ(reported, want);

  Sha256 full, tail;
  std::vector<std::byte> zeros(kMiB);
  for (int i = 0; i < 64; ++i) full.update(zeros);
  for (int i = 0; i < 22; ++i) tail.update(zeros);
  auto hashes = replies_of<control::SegmentHashes>(pipe).at(0).hashes;
  EXPECT_EQ(hashes, (std::vector<std::string>{full.hex(), full.hex(), tail.hex()}));
}

TEST(Transfer, ShortReadsAreAcceptedAndAnEarlyEndFails) {
  const std::string image = pattern(5000);
  {
    ScriptedPipe pipe;
    pipe.data(image);
    pipe.control(control::Segments{4096, {}});
    pipe.control(control::Complete{});
    MemoryTarget target;
    target.limit_reads(333);
    ASSERT_TRUE(run_transfer(image.size(), pipe, target, 1, no_injector()));
    EXPECT_EQ(replies_of<control::SegmentHashes>(pipe).at(0).hashes, segment_hashes(image, 4096));
  }
  {
    ScriptedPipe pipe;
    pipe.data(image);
    pipe.control(control::Segments{4096, {}});
    struct Shrinking : MemoryTarget {
      os::IoResult<void> sync() override {
        truncate_to(100);
        return {};
      }
    } target;
    auto r = run_transfer(image.size(), pipe, target, 1, no_injector());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (HelperError{"RK-VERIFY-FAIL", "readback EOF before expected bytes"}));
  }
}

struct FailureCase {
  const char* name;
  std::function<void(ScriptedPipe&)> script;
  std::uint64_t expect_bytes;
  HelperError error;
};

TEST(Transfer, FailuresCarryTheirStepAndCode) {
  const std::vector<FailureCase> cases = {
      {"cancel", [](ScriptedPipe& p) { p.control(control::Cancel{}); }, 10,
       {"RK-WIZARD-STATE", "cancelled by client"}},
      {"more than expected", [](ScriptedPipe& p) { p.data(std::string(11, 'x')); }, 10,
       {"RK-WRITE-IO", "received more than expect_bytes (10)"}},
      {"segments early",
       [](ScriptedPipe& p) {
         p.data(std::string(4, 'x'));
         p.control(control::Segments{1, {}});
       },
       10, {"RK-WRITE-IO", "written 4 != expected 10"}},
      {"segment_len 0", [](ScriptedPipe& p) { p.control(control::Segments{0, {}}); }, 0,
       {"RK-HELPER-PROTOCOL", "segment_len 0 out of bounds"}},
      {"segment_len above 64 MiB", [](ScriptedPipe& p) { p.control(control::Segments{64 * kMiB + 1, {}}); }, 0,
       {"RK-HELPER-PROTOCOL", "segment_len 67108865 out of bounds"}},
      {"hello in data phase", [](ScriptedPipe& p) { p.control(control::Hello{"t"}); }, 0,
       {"RK-HELPER-PROTOCOL", "unexpected control in data phase"}},
      {"unknown kind", [](ScriptedPipe& p) { p.raw_frame('X', ""); }, 0,
       {"RK-HELPER-PROTOCOL", "unknown frame kind 88"}},
      {"bad control", [](ScriptedPipe& p) { p.raw_frame('C', "{"); }, 0,
       {"RK-HELPER-PROTOCOL", "parse control: RK-HELPER-PROTOCOL"}},
      {"pipe ends", [](ScriptedPipe&) {}, 0, {"RK-HELPER-PROTOCOL", "read frame: RK-HELPER-PROTOCOL"}},
      {"data as finish frame",
       [](ScriptedPipe& p) {
         p.control(control::Segments{1, {}});
         p.data(std::string("x"));
       },
       0, {"RK-HELPER-PROTOCOL", "finish frame must be control"}},
      {"cancel after hashes",
       [](ScriptedPipe& p) {
         p.control(control::Segments{1, {}});
         p.control(control::Cancel{});
       },
       0, {"RK-HELPER-PROTOCOL", "unexpected control after SegmentHashes"}},
      {"no finish frame", [](ScriptedPipe& p) { p.control(control::Segments{1, {}}); }, 0,
       {"RK-HELPER-PROTOCOL", "read finish frame: RK-HELPER-PROTOCOL"}},
      {"bad finish frame",
       [](ScriptedPipe& p) {
         p.control(control::Segments{1, {}});
         p.raw_frame('C', "[]");
       },
       0, {"RK-HELPER-PROTOCOL", "parse finish frame: RK-HELPER-PROTOCOL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPipe pipe;
    c.script(pipe);
    MemoryTarget target;
    auto r = run_transfer(c.expect_bytes, pipe, target, 1, no_injector());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Transfer, TargetFailuresNameTheirStep) {
  {
    ScriptedPipe pipe;
    pipe.data(std::string("abc"));
    MemoryTarget target;
    target.fail_write = true;
    auto r = run_transfer(3, pipe, target, 1, no_injector());
    EXPECT_EQ(r.error(), (HelperError{"RK-WRITE-IO", "write: No space left on device (os error 28)"}));
  }
  {
    ScriptedPipe pipe;
    pipe.data(std::string("abc"));
    pipe.control(control::Segments{1, {}});
    MemoryTarget target;
    target.fail_sync = true;
    auto r = run_transfer(3, pipe, target, 1, no_injector());
    EXPECT_EQ(r.error(), (HelperError{"RK-WRITE-IO", "sync: Input/output error (os error 5)"}));
  }
}

TEST(Transfer, InjectReportsTheDigestsOfWhatWasReadBack) {
  ScriptedPipe pipe;
  pipe.data(std::string("img"));
  pipe.control(control::Segments{1, {}});
  pipe.control(control::Inject{{{"network.json", "{}"}, {"api_base.txt", "https://x\n"}}});
  MemoryTarget target;
  std::vector<InjectFileMsg> seen;
  Injector inject = [&](WriteTarget& t, std::uint64_t align, const std::vector<InjectFileMsg>& files) -> Result<InjectedFiles> {
    EXPECT_EQ(&t, &target);
    EXPECT_EQ(align, 1u);
    seen = files;
    return InjectedFiles{{"network.json", "{} "}, {"api_base.txt", "medium"}};
  };
  ASSERT_TRUE(run_transfer(3, pipe, target, 1, inject));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(target.syncs, 2);
  auto done = replies_of<control::InjectDone>(pipe);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].files, (std::vector<InjectHashMsg>{{"network.json", sha256_hex("{} ")},
                                                       {"api_base.txt", sha256_hex("medium")}}));
}

TEST(Transfer, InjectFailuresKeepTheirCodeWithTheDebugForm) {
  {
    ScriptedPipe pipe;
    pipe.control(control::Segments{1, {}});
    pipe.control(control::Inject{{{"claim.json", "a"}, {"claim.json", "b"}}});
    MemoryTarget target;
    auto r = run_transfer(0, pipe, target, 1, no_injector());
    EXPECT_EQ(r.error(),
              (HelperError{"RK-INJECT-INVALID",
                           "inject file set: CoreError { code: \"RK-INJECT-INVALID\", params: {\"detail\": "
                           "\"inject file name outside contract set\"} }"}));
  }
  {
    ScriptedPipe pipe;
    pipe.control(control::Segments{1, {}});
    pipe.control(control::Inject{{{"claim.json", "a"}}});
    MemoryTarget target;
    Injector inject = [](WriteTarget&, std::uint64_t, const std::vector<InjectFileMsg>&) -> Result<InjectedFiles> {
      return fail("RK-INJECT-FS", "no FAT \"boot\" partition");
    };
    auto r = run_transfer(0, pipe, target, 1, inject);
    EXPECT_EQ(r.error(), (HelperError{"RK-INJECT-FS",
                                      "inject write: CoreError { code: \"RK-INJECT-FS\", params: {\"detail\": "
                                      "\"no FAT \\\"boot\\\" partition\"} }"}));
  }
}

TEST(AlignedWriter, PassesWholeSectorsAndPadsTheTail) {
  MemoryTarget target;
  AlignedWriter w(target, 512);
  std::string a = pattern(700), b = pattern(1500);
  ASSERT_TRUE(w.write(std::as_bytes(std::span(a))));
  ASSERT_TRUE(w.write(std::as_bytes(std::span(b))));
  ASSERT_TRUE(w.finish());
  ASSERT_TRUE(w.finish());  // nothing left: no second padded sector
  for (auto n : target.writes) EXPECT_EQ(n % 512, 0u);
  ASSERT_EQ(target.bytes.size(), 2560u);
  std::string all = a + b;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.bytes.data()), all.size()), all);
  MemoryTarget plain;
  AlignedWriter p(plain, 0);  // 0 counts as 1: straight through
  ASSERT_TRUE(p.write(std::as_bytes(std::span(a))));
  ASSERT_TRUE(p.finish());
  EXPECT_EQ(plain.writes, (std::vector<std::size_t>{700}));
}

}  // namespace
}  // namespace varnel::helper
