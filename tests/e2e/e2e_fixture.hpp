/*
 * Gives a test its own folder, puts a helper ticket for a plain file target in it and removes both
 * afterwards. SetUp() makes the folder, prepare() has the application's own code write the ticket
 * and keeps the result in prepared_, and the methods that rewrite the ticket or look at it and its
 * log take their paths from there, so prepare() has to succeed first. The free functions supply
 * the helper's path, repeatable image bytes and the digests to expect for them.
 */
#pragma once
// What the end-to-end tests share: the helper program's path, a work folder per test with a
// file target, tickets made by the application's own code, and image bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "digest/sha256.hpp"
#include "enumerate/device.hpp"
#include "helper_client/helper_transport.hpp"
#include "helper_client/pipe_path.hpp"
#include "launch/current_process.hpp"
#include "launch/helper_log.hpp"
#include "launch/prepared_ticket.hpp"
#include "launch/ticket.hpp"
#include "os/env.hpp"
#include "os/file.hpp"
#include "ticket_reader.hpp"

namespace varnel::e2e {

namespace fs = std::filesystem;
inline constexpr std::uint64_t kMiB = 1'048'576;

inline std::string helper_program() {
  std::string p = os::env_text("VARNEL_HELPER").value_or("");
#ifdef _WIN32
  if (p.starts_with("/")) p = "Z:" + p;  // a build path as wine sees it
#endif
  return p;
}

// The i / 4093 term shifts the 256-byte cycle, so data at a wrong offset shows: byte 0 is 0 but
// byte 4096 is 1. The whole repeats after 4093 * 256 = 1,047,808 bytes, not after a full MiB.
inline std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return s;
}

inline std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// The last segment may be short: 5 MiB + 12345 bytes cut at 2 MiB give three digests, the last
// over 1 MiB + 12345. An empty image gives none. segment_len must be above zero or the loop does
// not advance.
inline LocalSegments local_segments(const std::string& image, std::uint64_t segment_len) {
  LocalSegments out{{}, segment_len};
  for (std::size_t at = 0; at < image.size(); at += segment_len) {
    out.digests.push_back(sha256_hex(std::string_view(image).substr(at, segment_len)));
  }
  return out;
}

class E2EFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (helper_program().empty()) GTEST_SKIP() << "VARNEL_HELPER not set";
    // A name outside any ANSI code page: the ticket path must reach the helper intact.
    work_ = fs::temp_directory_path() /
            os::path_from_utf8("varnel-e2e-" + std::to_string(current_process_id()) + "-" +
                               std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                               "-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                               "-\xe5\x86\x99\xc3\xbc");
    std::error_code ec;
    // Process ids are reused, so an earlier run that was killed may have left a folder of this
    // name.
    fs::remove_all(work_, ec);
    fs::create_directories(work_, ec);
    target_ = work_ / "target.img";
  }
  void TearDown() override {
    std::error_code ec;
    if (prepared_) fs::remove_all(pipe_socket_dir(prepared_->pipe_name), ec);
    fs::remove_all(work_, ec);
  }

  Device file_device(const fs::path& p) {
    Device d;
    d.os_path = os::path_to_utf8(p);
    d.position_id = "file:" + d.os_path;
    d.model = "test file";
    d.bus = MediaBus::usb;
    return d;
  }

  void prepare(const fs::path& target, std::uint64_t expect_bytes, std::string sha = std::string(64, '0')) {
    auto p = prepare_helper_ticket(work_, file_device(target), TicketMode::file_test, expect_bytes, sha);
    ASSERT_TRUE(p) << p.error().debug();
    prepared_ = std::move(*p);
  }

  // Rewrites the ticket file, as a stale or forged ticket would read.
  void rewrite_ticket(const std::function<void(Ticket&)>& change) {
    auto text = os::read_file(prepared_->ticket_path);
    ASSERT_TRUE(text);
    auto t = helper::parse_ticket(*text);
    ASSERT_TRUE(t) << t.error();
    change(*t);
    std::string out;
    serialize_ticket(*t, out);
    auto f = os::File::open(prepared_->ticket_path, os::OpenMode::write_truncate);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(std::string_view(out)));
  }

  // A log that cannot be read and an empty one both give "".
  std::string helper_log() {
    auto t = os::read_file(helper_log_path(prepared_->ticket_path));
    return t ? *t : "";
  }
  bool ticket_exists() {
    std::error_code ec;
    return fs::exists(prepared_->ticket_path, ec);
  }
  void make_link_target(const fs::path& link, const fs::path& kept) {
    {
      auto f = os::File::open(kept, os::OpenMode::write_truncate);
      ASSERT_TRUE(f);
      ASSERT_TRUE(f->write_all(std::string_view("keep")));
    }
    std::error_code ec;
    fs::create_symlink(kept, link, ec);
    // Looks at the link itself too, in case the call reports success without making one.
    if (ec || !fs::is_symlink(link, ec)) GTEST_SKIP() << "no symbolic links here";
  }

  fs::path work_;
  fs::path target_;
  std::optional<PreparedTicket> prepared_;
};

}  // namespace varnel::e2e
