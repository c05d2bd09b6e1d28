/*
 * Runs verify_image over zip files that are built in memory and written to a temporary folder, and
 * checks both its result and its log. A table covers intact layouts, wrong entry counts and sizes,
 * damaged data and digests that do not match. Each run must log a start line and then either a
 * done or a fail line, the latter with the code and detail of the returned error. The remaining
 * tests cover a missing file and reading an entry piece by piece through open_image_archive.
 */
#include "archive/verify_image.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "archive/image_archive.hpp"
#include "digest/sha256.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace fs = std::filesystem;
using namespace varnel;
using varnel::testing::build_zip;
using varnel::testing::BuiltZip;
using varnel::testing::LogMark;
using varnel::testing::write_bytes;

namespace {

class VerifyImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }
  varnel::testing::TempDir tmp_{"varnel-verify"};
  fs::path dir_;
};

// 150000 bytes that follow a fixed formula, so each run has the same digest; byte 10, for example,
// is 100 >> 3 = 12. The length is well above the 4096-byte buffer used in the streaming test, so
// that test needs many reads.
const std::string kImage = [] {
  std::string s(150000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * i) >> 3);
  return s;
}();

}  // namespace

TEST_F(VerifyImage, Table) {
  const std::string good_hash = sha256_hex(kImage);
  // The same digest in capitals. It is expected to fail, because verify_image compares the
  // expected text as given, without folding case or trimming spaces.
  std::string upper = good_hash;
  // The cast to unsigned char matters: toupper is undefined for negative values other than EOF.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string near_miss = good_hash;
  // Picks a digit that is sure to differ from the real one, so only the last position is wrong.
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t size;
    std::string hash;
    CoreError expected;  // code "" = success
  };
  auto damaged_crc = build_zip({{"os.img", kImage}});
  // Byte 16 of a central directory record starts its CRC-32. The data stays intact, so the
  // mismatch shows up only after the entry has been read.
  damaged_crc.bytes[damaged_crc.central_offsets[0] + 16] ^= 0x80;
  auto damaged_deflate = build_zip({{"os.img", kImage}});
  // Overwrites 40 bytes inside the compressed data and leaves the zip records alone, so the
  // archive still opens and decompression is what fails.
  for (std::size_t i = 0; i < 40; ++i) damaged_deflate.bytes[damaged_deflate.data_offsets[0] + 3 + i] = '\xff';
  const std::string size = std::to_string(kImage.size());
  // Where the size is wrong the digest is right, so the size check alone decides: 150000 bytes
  // against a catalog value of 149999 gives "entry size 150000 != catalog 149999". The case
  // without entries likewise has a matching size and digest, and fails on the count.
  const Case cases[] = {
      {"good deflated", build_zip({{"os.img", kImage}}).bytes, kImage.size(), good_hash, {}},
      {"good stored, data descriptor", build_zip({{"os.img", kImage, false, true}}).bytes, kImage.size(), good_hash, {}},
      {"good zip64", build_zip({{"os.img", kImage, true, true, true}}).bytes, kImage.size(), good_hash, {}},
      {"empty entry", build_zip({{"os.img", ""}}).bytes, 0, sha256_hex(""), {}},
      {"no entries", build_zip({}).bytes, 0, sha256_hex(""),
       CoreError::detail("RK-IMAGE-FORMAT", "zip must contain exactly 1 entry, got 0")},
      {"directory and file", build_zip({{"img/", "", false}, {"img/os.img", kImage}}).bytes, kImage.size(), good_hash,
       CoreError::detail("RK-IMAGE-FORMAT", "zip must contain exactly 1 entry, got 2")},
      {"two files", build_zip({{"a.img", kImage}, {"b.img", kImage}}).bytes, kImage.size(), good_hash,
       CoreError::detail("RK-IMAGE-FORMAT", "zip must contain exactly 1 entry, got 2")},
      {"size one more than expected", build_zip({{"os.img", kImage}}).bytes, kImage.size() - 1, good_hash,
       CoreError::detail("RK-IMAGE-FORMAT", "entry size " + size + " != catalog " + std::to_string(kImage.size() - 1))},
      {"size one less than expected", build_zip({{"os.img", kImage}}).bytes, kImage.size() + 1, good_hash,
       CoreError::detail("RK-IMAGE-FORMAT", "entry size " + size + " != catalog " + std::to_string(kImage.size() + 1))},
      {"text file", "hello, this is not a zip\n", 0, good_hash,
       CoreError::detail("RK-IMAGE-FORMAT", "invalid zip archive: no end of central directory record")},
      {"crc flipped", damaged_crc.bytes, kImage.size(), good_hash,
       CoreError::detail("RK-DL-IO", "invalid checksum (CRC-32 mismatch)")},
      {"damaged deflate", damaged_deflate.bytes, kImage.size(), good_hash, CoreError::make("RK-DL-IO")},
      {"upper-case expected hash", build_zip({{"os.img", kImage}}).bytes, kImage.size(), upper,
       CoreError::make("RK-IMAGE-HASH").with_param("expected", upper).with_param("got", good_hash)},
      {"expected hash with a space", build_zip({{"os.img", kImage}}).bytes, kImage.size(), " " + good_hash,
       CoreError::make("RK-IMAGE-HASH").with_param("expected", " " + good_hash).with_param("got", good_hash)},
      {"expected hash equal but for its last digit", build_zip({{"os.img", kImage}}).bytes, kImage.size(), near_miss,
       CoreError::make("RK-IMAGE-HASH").with_param("expected", near_miss).with_param("got", good_hash)},
      {"other content", build_zip({{"os.img", kImage}}).bytes, kImage.size(), sha256_hex("x"),
       CoreError::make("RK-IMAGE-HASH").with_param("expected", sha256_hex("x")).with_param("got", good_hash)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path p = dir_ / "os.zip";
    write_bytes(p, c.bytes);
    // Set right before the call, so that the lines read afterwards belong to this case.
    LogMark mark;
    Status r = verify_image(p, c.size, c.hash);
    auto lines = mark.lines("verify");
    // Must stop the test on failure, because both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].event, "verify.start");
    EXPECT_EQ(lines[0].fields, (std::vector<std::pair<std::string, std::string>>{{"expect_bytes", std::to_string(c.size)}}));
    if (c.expected.code.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().debug();
      EXPECT_EQ(lines[1].event, "verify.done");
      EXPECT_TRUE(lines[1].fields.empty());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    // An expected error without parameters means that only the code is fixed; the detail has to be
    // there, but its wording is left open.
    if (c.expected.params.empty()) {
      EXPECT_EQ(r.error().code, c.expected.code);
      EXPECT_TRUE(r.error().params.contains("detail"));
    } else {
      EXPECT_EQ(r.error(), c.expected) << r.error().debug();
    }
    EXPECT_EQ(lines[1].event, "verify.fail");
    // The log must repeat the error that was returned, so the expected fields are taken from it
    // and not from the table.
    EXPECT_EQ(lines[1].fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"code", r.error().code}, {"detail", log_detail(r.error())}}));
    // Nothing is deleted on failure.
    EXPECT_TRUE(fs::exists(p));
  }
}

// The start line comes before the file is opened, so even a path that does not exist leaves a
// start and a fail line.
TEST_F(VerifyImage, MissingFileStillLogsStartThenFail) {
  LogMark mark;
  Status r = verify_image(dir_ / "missing.zip", 5, sha256_hex(""));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "RK-DL-IO");
  EXPECT_FALSE(r.error().params.at("detail").empty());
  EXPECT_EQ(mark.events("verify"), (std::vector<std::string>{"verify.start", "verify.fail"}));
}

TEST_F(VerifyImage, OpenImageArchiveStreamsTheEntry) {
  write_bytes(dir_ / "os.zip", build_zip({{"os.img", kImage}}).bytes);
  auto image = archive::open_image_archive(dir_ / "os.zip", kImage.size());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->size(), kImage.size());
  std::vector<std::byte> buf(4096);
  std::string got;
  for (;;) {
    auto n = image->read(buf);
    ASSERT_TRUE(n.has_value());
    // Zero bytes is the clean end of the entry; a failure would have come as an error above.
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print 150000 bytes.
  EXPECT_TRUE(got == kImage);
}
