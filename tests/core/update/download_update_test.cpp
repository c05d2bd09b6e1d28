/*
 * Tests download_update from a manifest and a check result to the installer's path. Most tests
 * pass a fake InstallerTransfer that records its arguments in Calls and returns prepared answers,
 * so they need no network and write no installer. They follow the order of the work: validate the
 * choice, URL, size and file name, create the folder, ask for free space, then download. The last
 * test uses the real transfer against a loopback server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "digest/sha256.hpp"
#include "os/file.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "update/download_hosts.hpp"
#include "update/download_update.hpp"

using namespace varnel::update;
using varnel::CoreError;
namespace fs = std::filesystem;

namespace {

const std::string kHostUrl = "https://" + std::string(kMakerDownloadHost);

// What the fake transfer was asked to do, and what it shall answer. The two answers start as
// success, so a test sets only the failure it wants.
struct Calls {
  std::vector<std::pair<fs::path, std::uint64_t>> space;
  struct Download {
    std::string url;
    fs::path dest;
    std::uint64_t size;
    std::string sha256;
    std::chrono::milliseconds connect, stall;
  };
  std::vector<Download> downloads;
  varnel::Status space_answer{};
  varnel::Status download_answer{};
};

// The returned functions keep a reference to c, so c must outlive them. No file is written: a
// successful answer says nothing about the disk.
InstallerTransfer fake(Calls& c) {
  return InstallerTransfer{
      [&c](const fs::path& dir, std::uint64_t need) {
        c.space.emplace_back(dir, need);
        return c.space_answer;
      },
      [&c](std::string_view url, const fs::path& dest, std::uint64_t size, std::string_view sha,
           const InstallerProgress& progress, std::chrono::milliseconds connect, std::chrono::milliseconds stall) {
        c.downloads.push_back({std::string(url), dest, size, std::string(sha), connect, stall});
        // Some tests pass an empty callback, and calling an empty std::function would throw.
        // Progress is reported once, as already complete.
        if (progress) progress(size, size);
        return c.download_answer;
      }};
}

// A manifest with one file, under the key that chosen() selects by default. The digest has the
// length of a SHA-256 but belongs to no real content, which is enough for the fake; a real
// download needs it replaced.
UpdateManifest manifest_with(std::string url, std::uint64_t size = 100) {
  UpdateManifest m;
  m.version = "0.6.0";
  m.files["windows-x86_64-nsis"] = ManifestFile{std::move(url), std::string(64, 'b'), size};
  return m;
}

UpdateCheck chosen(std::string key = "windows-x86_64-nsis") {
  UpdateCheck c;
  c.available = true;
  c.current_version = "0.5.3";
  c.file_key = std::move(key);
  return c;
}

class DownloadUpdateTest : public ::testing::Test {
 protected:
  // Must stay above root_, which is initialised from it: members are built in the order of
  // declaration.
  varnel::testing::TempDir tmp_{"varnel-update"};
  fs::path root_ = tmp_.path();
};

}  // namespace

TEST_F(DownloadUpdateTest, CreatesTheFolderAndDownloadsUnderTheUrlName) {
  Calls calls;
  const fs::path folder = root_ / "cache" / "update";
  std::vector<std::uint64_t> seen;
  auto r = download_update(manifest_with(kHostUrl + "/varnel/0.6.0/Varnel%20Setup%200.6.0.exe"), chosen(), folder,
                           [&](std::uint64_t done, std::uint64_t) { seen.push_back(done); }, fake(calls));
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  // "%20" is decoded for the local file name only. The URL passed to the download stays encoded,
  // as checked below.
  EXPECT_EQ(*r, folder / "Varnel Setup 0.6.0.exe");
  std::error_code ec;
  EXPECT_TRUE(fs::is_directory(folder, ec));
  ASSERT_EQ(calls.space.size(), 1u);
  // Space is asked for the target folder, with a fifth on top of the file size: 100 + 100 / 5 =
  // 120.
  EXPECT_EQ(calls.space[0], std::make_pair(folder, std::uint64_t{120}));
  ASSERT_EQ(calls.downloads.size(), 1u);
  const auto& d = calls.downloads[0];
  EXPECT_EQ(d.url, kHostUrl + "/varnel/0.6.0/Varnel%20Setup%200.6.0.exe");
  EXPECT_EQ(d.dest, folder / "Varnel Setup 0.6.0.exe");
  EXPECT_EQ(d.size, 100u);
  EXPECT_EQ(d.sha256, std::string(64, 'b'));
  // No time limits are passed in by the caller; download_update itself supplies 10 seconds for
  // connecting and 30 for a stall.
  EXPECT_EQ(d.connect, std::chrono::seconds(10));
  EXPECT_EQ(d.stall, std::chrono::seconds(30));
  EXPECT_EQ(seen, std::vector<std::uint64_t>{100});

  // An existing folder is fine too.
  EXPECT_TRUE(download_update(manifest_with(kHostUrl + "/a.msi"), chosen(), folder, {}, fake(calls)).has_value());
}

TEST_F(DownloadUpdateTest, SpaceNeedIsSizeAndAFifthRoundedDownAndSaturated) {
  struct Case {
    // The fifth is an integer division: 4 / 5 adds 0, and 9 / 5 adds 1. Near the top of the range
    // the sum would wrap round to a small number and the space check would pass wrongly, so it
    // stays at UINT64_MAX.
    std::uint64_t size, need;
  } cases[] = {{100, 120}, {4, 4}, {9, 10}, {UINT64_MAX, UINT64_MAX}, {UINT64_MAX - 10, UINT64_MAX}};
  for (const auto& c : cases) {
    Calls calls;
    ASSERT_TRUE(download_update(manifest_with(kHostUrl + "/a.exe", c.size), chosen(), root_, {}, fake(calls)).has_value());
    ASSERT_EQ(calls.space.size(), 1u);
    EXPECT_EQ(calls.space[0].second, c.need) << c.size;
  }
}

TEST_F(DownloadUpdateTest, RefusalsBeforeAnyTransfer) {
  UpdateCheck none;
  none.current_version = "0.5.3";
  // The name is judged after percent-decoding and taken from the last part of the URL path: "/v/"
  // leaves none, and a trailing ".." is refused. A colon is refused too, since on Windows it can
  // mean a drive, as in C:setup.exe, or a named stream of a file.
  struct Case {
    UpdateManifest m;
    UpdateCheck check;
    CoreError want;
  } cases[] = {
      {manifest_with(kHostUrl + "/a.exe"), none, CoreError::detail("RK-UPD-NOFILE", "no file selected by check")},
      {manifest_with(kHostUrl + "/a.exe"), chosen("windows-x86_64-msi"),
       CoreError::detail("RK-UPD-NOFILE", "file windows-x86_64-msi vanished")},
      {manifest_with("http://" + std::string(kMakerDownloadHost) + "/a.exe"), chosen(),
       CoreError::detail("RK-UPD-URL", "file windows-x86_64-nsis: url not https")},
      {manifest_with(kHostUrl + "/a.exe", 0), chosen(), CoreError::detail("RK-UPD-MANIFEST", "file windows-x86_64-nsis: size is 0")},
      {manifest_with(kHostUrl + "/v/"), chosen(), CoreError::detail("RK-UPD-MANIFEST", "file url has no file name")},
      {manifest_with(kHostUrl + "/v/..%5C..%5Cx.exe/.."), chosen(), CoreError::detail("RK-UPD-MANIFEST", "file name unsafe")},
      {manifest_with(kHostUrl + "/v/C:setup.exe"), chosen(), CoreError::detail("RK-UPD-MANIFEST", "file name unsafe")},
      {manifest_with(kHostUrl + "/v/setup.exe:stream"), chosen(), CoreError::detail("RK-UPD-MANIFEST", "file name unsafe")},
  };
  for (const auto& c : cases) {
    Calls calls;
    const UpdateManifest before = c.m;
    auto r = download_update(c.m, c.check, root_ / "update", {}, fake(calls));
    ASSERT_FALSE(r.has_value()) << c.want.debug();
    EXPECT_EQ(r.error(), c.want);
    EXPECT_TRUE(calls.space.empty() && calls.downloads.empty()) << c.want.debug();
    std::error_code ec;
    // A refusal comes before the folder is created, so a bad manifest leaves nothing on disk.
    EXPECT_FALSE(fs::exists(root_ / "update", ec)) << c.want.debug();
    EXPECT_EQ(c.m.files, before.files);
  }
}

TEST_F(DownloadUpdateTest, TransferFailuresAreGivenBackUnchanged) {
  Calls no_space;
  no_space.space_answer = varnel::fail(CoreError::make("RK-DL-SPACE").with_param("need_bytes", "120").with_param("avail_bytes", "7"));
  auto r = download_update(manifest_with(kHostUrl + "/a.exe"), chosen(), root_, {}, fake(no_space));
  EXPECT_EQ(r.error(), no_space.space_answer.error());
  // A failed space check ends the run before the download is asked for.
  EXPECT_TRUE(no_space.downloads.empty());

  Calls bad_hash;
  bad_hash.download_answer = varnel::fail(CoreError::make("RK-DL-HASH").with_param("expected", "b").with_param("got", "c"));
  r = download_update(manifest_with(kHostUrl + "/a.exe"), chosen(), root_, {}, fake(bad_hash));
  // The hash is checked inside the transfer. download_update passes that error on with its code
  // and parameters as they were.
  EXPECT_EQ(r.error(), bad_hash.download_answer.error());

  // The folder cannot be made where a file stands.
  {
    std::error_code ec;
    fs::create_directories(root_, ec);
    // Makes "blocker" an ordinary file, so no folder can be created beneath it. The handle is
    // closed at the end of this block, before the attempt.
    auto f = varnel::os::File::open(root_ / "blocker", varnel::os::OpenMode::write_truncate);
    ASSERT_TRUE(f.has_value());
  }
  Calls calls;
  r = download_update(manifest_with(kHostUrl + "/a.exe"), chosen(), root_ / "blocker" / "update", {}, fake(calls));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "RK-DL-IO");
  EXPECT_NE(r.error().params.at("detail").find("(os error "), std::string::npos) << r.error().debug();
  // Creating the folder comes before the space check, so this failure is reported without the
  // transfer being used.
  EXPECT_TRUE(calls.space.empty());
}

TEST_F(DownloadUpdateTest, RealTransferLeavesTheVerifiedInstallerAtTheReturnedPath) {
  // The artifact must name an allowed https host; the bytes come from a loopback server instead.
  const std::string body(200'000, 'z');
  varnel::testing::HttpTestServer server;
  server.set("/Setup.exe", varnel::testing::Route{.body = body});
  InstallerTransfer real = system_installer_transfer();
  // Only the address is exchanged. The free-space check, size, digest, progress and time limits go
  // through the real functions unchanged.
  InstallerTransfer via_loopback{real.ensure_free_space,
                                 [&](std::string_view, const fs::path& dest, std::uint64_t size, std::string_view sha256,
                                     const InstallerProgress& progress, std::chrono::milliseconds connect,
                                     std::chrono::milliseconds stall) {
                                   return real.download(server.url("/Setup.exe"), dest, size, sha256, progress, connect,
                                                        stall);
                                 }};
  UpdateManifest m = manifest_with(kHostUrl + "/v/Setup.exe", body.size());
  // The real transfer compares the digest of the received bytes, so the made-up one from
  // manifest_with has to give way to that of body.
  m.files.begin()->second.sha256 = varnel::sha256_hex(body);
  std::uint64_t last = 0;
  auto r = download_update(m, chosen(), root_ / "update", [&](std::uint64_t done, std::uint64_t) { last = done; },
                           via_loopback);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_EQ(*r, root_ / "update" / "Setup.exe");
  // The last report must reach the full size of 200000 bytes.
  EXPECT_EQ(last, body.size());
  auto got = varnel::os::read_file(*r);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, body);
}
