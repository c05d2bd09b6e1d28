// Preset injection into volumes made by mkfs.fat and mtools, checked afterwards by fsck.fat and
// read back by mtools. The medium is the image file itself, reached through a target that accepts
// only whole, aligned sectors.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/fatfs/fat_image.hpp"
#include "core/fatfs/fat_texts.hpp"
#include "fatfs/inject.hpp"
#include "fatfs/volume.hpp"
#include "os/file.hpp"

namespace varnel::fatfs {
namespace {

namespace fs = std::filesystem;

// The image file as a raw disk: every transfer must start and end on the alignment.
class AlignedFileTarget : public WriteTarget {
 public:
  // Opens the image without emptying it. A failure is recorded but does not end the test, as a
  // constructor cannot use ASSERT.
  AlignedFileTarget(const fs::path& p, std::uint64_t align) : align_(align) {
    auto f = os::File::open(p, os::OpenMode::write_existing);
    EXPECT_TRUE(f) << p;
    if (f) file_ = std::move(*f);
  }
  os::IoResult<std::size_t> read(std::span<std::byte> buf) override {
    check("read", buf.size());
    auto n = file_.read(buf);
    if (n) pos_ += *n;
    return n;
  }
  os::IoResult<std::size_t> write(std::span<const std::byte> data) override {
    check("write", data.size());
    auto r = file_.write_all(data);
    if (!r) return std::unexpected(r.error());
    pos_ += data.size();
    return data.size();
  }
  os::IoResult<std::uint64_t> seek(SeekOrigin origin, std::int64_t offset) override {
    std::uint64_t base = 0;
    if (origin == SeekOrigin::current) base = pos_;
    if (origin == SeekOrigin::end) base = *file_.size();
    // A negative offset wraps when cast, and the addition wraps it back: base 1000 and offset -200
    // give 800.
    pos_ = base + static_cast<std::uint64_t>(offset);
    return file_.seek(pos_);
  }
  os::IoResult<void> sync() override { return file_.sync(); }

 private:
  // Seeks may go anywhere; position and length are tested when bytes move. A misaligned transfer
  // fails the test but is still carried out, and the message shows where it began and how long it
  // was.
  void check(const char* what, std::size_t n) {
    if (pos_ % align_ != 0 || n % align_ != 0) ADD_FAILURE() << "unaligned " << what << " at " << pos_ << " of " << n;
  }
  os::File file_;
  std::uint64_t align_;
  std::uint64_t pos_ = 0;
};

// `rc` is -1 when popen failed or the command did not exit by itself, so neither can pass for an
// exit status.
struct Run {
  int rc;
  std::string out;
};
Run run(const std::string& cmd) {
  Run r{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Single quotes keep spaces and other special characters from the shell; the path itself must not
// hold a single quote.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

class FatTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v mkfs.fat && command -v fsck.fat && command -v mcopy").rc != 0) {
      GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
    }
    // Set in this process and inherited by each command; it makes mtools skip its sanity checks of
    // the volume.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    std::error_code ec;
    // Process id and test name keep tests that run at the same time apart. What an earlier run
    // left under the same name is removed first.
    dir_ = fs::temp_directory_path(ec) / ("varnel-fatfs-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_, ec);
    ASSERT_FALSE(ec) << ec.message();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // A fresh volume image made by mkfs.fat with the given options and size in KiB.
  fs::path mkfs(const std::string& name, const std::string& options, std::uint64_t kib) {
    const fs::path img = path(name);
    // -C creates the file and fails if it exists, so each name can be used once per test.
    // --invariant replaces values taken from the clock with fixed ones.
    auto r = run("mkfs.fat -C --invariant " + options + " " + q(img) + " " + std::to_string(kib));
    EXPECT_EQ(r.rc, 0) << r.out;
    unknown_free_count(img);
    return img;
  }

  // The engine leaves FSInfo alone, so its free count is set to unknown for fsck.fat.
  static void unknown_free_count(const fs::path& img) {
    auto f = os::File::open(img, os::OpenMode::write_existing);
    ASSERT_TRUE(f);
    std::vector<std::byte> boot(512);
    ASSERT_TRUE(f->read_full(boot));
    const std::uint64_t bps = testing::get_le(boot, 11, 2);
    if (testing::get_le(boot, 22, 2) != 0) return;  // FAT12/16: no FSInfo
    // Offset 48 names the FSInfo sector and offset 50 the backup boot sector, whose FSInfo copy
    // follows it. The free count sits 488 bytes in: with sector 1 of 512 bytes that is byte 1000.
    for (std::uint64_t sector : {testing::get_le(boot, 48, 2), testing::get_le(boot, 50, 2) + 1}) {
      ASSERT_TRUE(f->seek(sector * bps + 488));
      ASSERT_TRUE(f->write_all(std::string_view("\xFF\xFF\xFF\xFF", 4)));
    }
  }

  fs::path local_file(const std::string& name, const std::string& text) {
    // Sources live in their own subdirectory, so they cannot overwrite an image, and mcopy takes
    // the bare file name as the name on the volume.
    const fs::path p = path("src") / name;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    auto f = os::File::open(p, os::OpenMode::write_truncate);
    EXPECT_TRUE(f && f->write_all(text));
    return p;
  }

  void mtools(const std::string& args) {
    // ASSERT leaves this helper, not the test that called it, which goes on with a recorded
    // failure.
    auto r = run(args);
    ASSERT_EQ(r.rc, 0) << args << "\n" << r.out;
  }

  Result<std::vector<InjectedFile>> inject(const fs::path& img, std::uint64_t align, const std::vector<InjectFileMsg>& files) {
    // The target lives for this call alone, so the image is closed again before a tool reads it.
    AlignedFileTarget t(img, align);
    return inject_files_fat(t, align, files, 1709210096);
  }

  static void expect_clean(const fs::path& volume) {
    // -n checks without repairing, so a damaged volume gives a nonzero status and stays as it is.
    auto r = run("fsck.fat -n " + q(volume));
    EXPECT_EQ(r.rc, 0) << r.out;
  }

  static std::string mtype(const std::string& image_spec, const std::string& path) {
    // `image_spec` is pasted as it is because it comes quoted and may carry an @@ offset. `path`
    // starts in QUILMERE, and ../config.txt leads back to the root.
    auto r = run("mtype -i " + image_spec + " '::/QUILMERE/" + path + "'");
    EXPECT_EQ(r.rc, 0) << path << "\n" << r.out;
    return r.out;
  }

  // "<short name as mdir shows it>" -> the rest of its line, for the preset directory.
  static std::vector<std::string> mdir_lines(const std::string& image_spec) {
    auto r = run("mdir -a -i " + image_spec + " ::/QUILMERE");
    EXPECT_EQ(r.rc, 0) << r.out;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The file is listed under `short12` ("BASE     EXT" as mdir shows it) with `long_name` after it
  // (empty: no long name), and reads back as `text` under both names.
  static void expect_file(const std::string& image_spec, const std::string& short12, const std::string& long_name,
                          const std::string& text) {
    bool listed = false;
    for (const auto& line : mdir_lines(image_spec)) {
      // Twelve columns are the base padded to eight, a space and the extension; the space after
      // them rules out a partial match.
      if (!line.starts_with(short12 + " ")) continue;
      listed = true;
      if (long_name.empty()) {
        // Nothing after the time column.
        const std::string trimmed = line.substr(0, line.find_last_not_of(' ') + 1);
        // The last word must hold a colon, as a time such as 12:34 does; a long name would stand
        // there instead.
        EXPECT_NE(trimmed.substr(trimmed.find_last_of(' ') + 1).find(':'), std::string::npos)
            << "unexpected long name: " << line;
      } else {
        EXPECT_TRUE(line.ends_with("  " + long_name)) << line;
      }
    }
    EXPECT_TRUE(listed) << short12;
    // Turns the listing form into a name mtype accepts: "CLAIM~1  JSO" becomes CLAIM~1 and JSO,
    // joined by a dot to CLAIM~1.JSO. An empty extension leaves the dot out.
    std::string base = short12.substr(0, 8);
    std::string ext = short12.substr(9, 3);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    EXPECT_EQ(mtype(image_spec, base + (ext.empty() ? "" : "." + ext)), text);
    if (!long_name.empty()) { EXPECT_EQ(mtype(image_spec, long_name), text); }
  }

  // The free space mdir reports ("16 719 872 bytes free").
  static std::uint64_t free_bytes(const std::string& image_spec) {
    auto r = run("mdir -i " + image_spec + " ::/");
    const auto at = r.out.rfind("bytes free");
    EXPECT_NE(at, std::string::npos) << r.out;
    if (at == std::string::npos) return 0;
    std::string digits;
    // Takes the text between the start of that line and the words, and keeps the digits alone,
    // since mdir groups them with spaces: 16 719 872 becomes 16719872.
    for (char c : r.out.substr(r.out.rfind('\n', at) + 1, at - r.out.rfind('\n', at) - 1)) {
      if (c >= '0' && c <= '9') digits += c;
    }
    return std::stoull(digits);
  }

  // The tag goes into each of the four texts, so tags of equal length give files of equal size but
  // different content.
  static std::vector<InjectFileMsg> preset(const std::string& tag) {
    return {{"identity.json", R"({"model":"raspberry-pi-5-4gb","serial":")" + tag + R"("})"},
            {"network.json", R"({"country":"DE","wifi_psk":"p","wifi_ssid":")" + tag + R"("})"},
            {"api_base.txt", "https://" + tag + ".example.net\n"},
            {"claim.json", R"({"confirm_code":"012345","organization_id":")" + tag + R"("})"}};
  }

  static void expect_preset(const std::string& image_spec, const std::vector<InjectFileMsg>& files) {
    expect_file(image_spec, "IDENTI~1 JSO", "identity.json", files[0].text);
    expect_file(image_spec, "NETWOR~1 JSO", "network.json", files[1].text);
    expect_file(image_spec, "API_BASE TXT", "", files[2].text);
    expect_file(image_spec, "CLAIM~1  JSO", "claim.json", files[3].text);
  }

  fs::path dir_;
};

TEST_F(FatTools, InjectsTwiceIntoFreshVolumes) {
  struct Case {
    const char* name;
    const char* options;
    std::uint64_t kib;
    std::uint64_t align;
  };
  // The sizes put the cluster counts in range: 16384 KiB in 2 KiB clusters is at most 8192, for
  // FAT16; 300000 KiB in 4 KiB clusters is at most 75000 and stays above the 65525 that FAT32
  // needs. The alignment equals the sector size.
  const Case cases[] = {
      {"fat16", "-F 16 -s 4", 16384, 512},
      {"fat32", "-F 32 -s 1", 40000, 512},
      {"fat32-4k", "-F 32 -s 1 -S 4096", 300000, 4096},
      {"fat16-4k", "-F 16 -s 1 -S 4096", 20000, 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path img = mkfs(std::string(c.name) + ".img", c.options, c.kib);
    mtools("mcopy -i " + q(img) + " " + q(local_file("config.txt", "kernel=1\n")) + " " +
           q(local_file("cmdline.txt", "console=tty1\n")) + " ::/");
    const std::uint64_t free_before = free_bytes(q(img));

    const auto first = preset("one");
    auto r = inject(img, c.align, first);
    ASSERT_TRUE(r) << r.error().debug();
    expect_clean(img);
    expect_preset(q(img), first);
    const std::uint64_t free_after_first = free_bytes(q(img));
    EXPECT_LT(free_after_first, free_before);

    const auto second = preset("two");  // same sizes: the same clusters in use afterwards
    r = inject(img, c.align, second);
    ASSERT_TRUE(r) << r.error().debug();
    expect_clean(img);
    expect_preset(q(img), second);
    EXPECT_EQ(free_bytes(q(img)), free_after_first);
    EXPECT_EQ(mtype(q(img), "../config.txt"), "kernel=1\n");
  }
}

TEST_F(FatTools, ReplacesFilesMadeByMtoolsAndAvoidsTheirShortNames) {
  const fs::path img = mkfs("v.img", "-F 16 -s 1", 16384);
  mtools("mmd -i " + q(img) + " ::/QUILMERE");
  // claim.jsonx shortens to CLAIM~1.JSO, the same as claim.json would, so the injected file has to
  // take ~2.
  mtools("mcopy -i " + q(img) + " " + q(local_file("claim.jsonx", "other")) + " " +
         q(local_file("api_base.txt", "old api base, longer than the new one")) + " ::/QUILMERE/");
  mtools("mcopy -i " + q(img) + " " + q(local_file("identity.json", std::string(3000, 'i'))) + " ::/QUILMERE/");
  const std::uint64_t free_before = free_bytes(q(img));

  const std::vector<InjectFileMsg> files = {{"claim.json", "{\"confirm_code\":\"123456\"}"},
                                            {"api_base.txt", "https://x\n"},
                                            {"identity.json", std::string(1000, 'I')}};
  auto r = inject(img, 512, files);
  ASSERT_TRUE(r) << r.error().debug();
  expect_clean(img);
  expect_file(q(img), "CLAIM~2  JSO", "claim.json", files[0].text);
  expect_file(q(img), "CLAIM~1  JSO", "claim.jsonx", "other");
  expect_file(q(img), "API_BASE TXT", "", files[1].text);
  expect_file(q(img), "IDENTI~1 JSO", "identity.json", files[2].text);
  // 512-byte clusters: identity.json shrinks from 6 to 2, claim.json takes 1.
  EXPECT_EQ(free_bytes(q(img)), free_before + 3 * 512);
}

TEST_F(FatTools, InjectsIntoThePartitionOfAPartitionedMedium) {
  const fs::path vol = mkfs("vol.img", "-F 32 -s 1", 40000);
  auto volume = os::read_file(vol);
  ASSERT_TRUE(volume);
  const std::uint32_t sectors = static_cast<std::uint32_t>(volume->size() / 512);
  std::string medium(2048 * 512, '\0');
  // Each entry is type, first sector and sector count. The volume comes second, behind a partition
  // of another type that the injection has to pass over.
  const testing::PartitionEntry entries[] = {{0x83, 1, 2047}, {0x0C, 2048, sectors}};
  // Written before the volume is appended, as appending may move the string's storage and leave
  // the span pointing at the old one.
  testing::write_mbr(std::as_writable_bytes(std::span(medium.data(), medium.size())), entries);
  medium += *volume;
  const fs::path disk = path("disk.img");
  {
    auto f = os::File::open(disk, os::OpenMode::write_truncate);
    ASSERT_TRUE(f && f->write_all(medium));
  }
  const auto files = preset("part");
  auto r = inject(disk, 512, files);
  ASSERT_TRUE(r) << r.error().debug();
  // mtools reads the volume at the offset after @@: 2048 sectors of 512 bytes are 1 MiB.
  const std::string spec = q(disk) + "@@1M";
  expect_preset(spec, files);

  auto after = os::read_file(disk);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->substr(0, 2048 * 512), medium.substr(0, 2048 * 512));  // nothing outside the partition
  const fs::path out = path("extracted.img");
  {
    auto f = os::File::open(out, os::OpenMode::write_truncate);
    // fsck.fat expects a volume at the start of its file, so the partition is cut out first.
    ASSERT_TRUE(f && f->write_all(std::string_view(*after).substr(2048 * 512)));
  }
  expect_clean(out);
}

TEST_F(FatTools, RefusesWithoutWritingAnything) {
  struct Case {
    const char* name;
    const char* options;
    std::uint64_t kib;
    const char* prepare;  // mtools command run on the image (%s: the image), or empty
    const char* detail;
  };
  // In the label case, -n writes a volume label entry named QUILMERE to the root, where it takes
  // the name just as a file does.
  const Case cases[] = {
      {"fat12", "-F 12", 2000, "", "RK-INJECT-FS: FAT12 volume unsupported (boot partition must be FAT16/FAT32)"},
      {"label", "-F 16 -n QUILMERE", 16384, "", "RK-INJECT-FS: inject dir name collides with a file"},
      {"file", "-F 32 -s 1", 40000, "mcopy -i %s %f ::/quilmere", "RK-INJECT-FS: inject dir name collides with a file"},
      {"fullroot", "-F 16 -r 16", 16384, "fill", "RK-INJECT-FS: fixed root directory full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path img = mkfs(std::string(c.name) + ".img", c.options, c.kib);
    const std::string prepare = c.prepare;
    if (prepare == "fill") {
      // Every root slot taken by a file with a plain 8.3 name.
      AlignedFileTarget t(img, 512);
      FatMedium m(t, 512);
      auto v = open_fat_volume(m);
      ASSERT_TRUE(v);
      std::string cmd = "mcopy -i " + q(img);
      // Names such as F0.TXT need one slot each, so 16 files fill a root of 16 entries with no
      // slot to spare.
      for (std::uint64_t i = 0; i < v->root.bytes / 32; ++i) cmd += " " + q(local_file("F" + std::to_string(i) + ".TXT", "x"));
      mtools(cmd + " ::/");
    } else if (!prepare.empty()) {
      std::string cmd = prepare;
      // %s and %f must both occur in the command, since replace throws when find returns npos.
      cmd.replace(cmd.find("%s"), 2, q(img));
      cmd.replace(cmd.find("%f"), 2, q(local_file("q", "not a directory")));
      mtools(cmd);
    }
    auto before = os::read_file(img);
    auto r = inject(img, 512, preset("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(testing::detail_of(r.error()), c.detail);
    EXPECT_TRUE(*os::read_file(img) == *before);
  }
}

}  // namespace
}  // namespace varnel::fatfs
