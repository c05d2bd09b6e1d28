// varnel.exe as built: its start record, its end when no web runtime can be had (as under wine),
// its resources read back through the Windows API, and a second start against a running first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <sstream>

#include "child_process.hpp"
#include "digest/sha256.hpp"
#include "os/single_instance.hpp"
#include "os/wide.hpp"
#include "support/temp_dir.hpp"
#include "varnel_version.h"

namespace varnel::app::win32 {
namespace {

using namespace std::chrono_literals;

// Reads in binary mode so that CR LF pairs and every other byte come through unchanged. A file
// that cannot be opened gives an empty string, which is why some callers check the size before
// comparing contents.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::wstring full_path(const std::wstring& p) {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(p.c_str(), MAX_PATH * 4, buf, nullptr);
  // On success the call returns the length without the terminating null, so n is exactly the
  // string's length.
  return std::wstring(buf, n);
}

// The JSON text of a string, as the log writes a path.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Only the backslash and the quote are escaped, which is enough for a Windows path: C:\a\b.exe
    // becomes "C:\\a\\b.exe", with the outer quotes included.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The test framework builds a new fixture for each test, so each has its own cache directory and
// log() sees only what that test's program wrote.
class VarnelExe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so the bodies can use exe without
    // checking it for empty.
    if (exe.empty()) GTEST_SKIP() << "varnel.exe is not built (no WebView2 SDK)";
  }
  std::wstring exe = test::env_path("VARNEL_EXE");
  varnel::testing::TempDir cache{"varnel-exe"};
  std::wstring cache_env() const { return L"VARNEL_CACHE=" + cache.path().wstring(); }
  std::string log() const { return slurp(cache.path() / "varnel.log"); }
};

TEST_F(VarnelExe, WithoutAWebRuntimeItLogsTheStartThenEndsWithTheSetupFailure) {
  test::ChildProcess app;
  ASSERT_TRUE(app.start(exe, {}, {cache_env()}));
  auto code = app.wait(120s);
  ASSERT_TRUE(code.has_value()) << "varnel.exe did not end";
  EXPECT_NE(*code, 0u);
  // Wine has no WebView2 runtime: the loader reports it missing.
  // One line (the C runtime ends it with CR LF).
  std::string line = app.err();
  // This has to stop the test on failure: it also proves the line is not empty before pop_back.
  // With the final CR LF removed, a line feed still found below would mean a second line of
  // output.
  ASSERT_TRUE(line.ends_with("\n")) << line;
  line.pop_back();
  if (line.ends_with('\r')) line.pop_back();
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(line, "Failed to setup app: no WebView2 runtime is installed (0x80070002)");
  EXPECT_TRUE(app.out().empty()) << app.out();

  std::string text = log();
  EXPECT_NE(text.find("\"app.start\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"os\":\"windows\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"version\":\"0.5.3\""), std::string::npos) << text;
  // The path is made absolute and then escaped, since it is searched for in the log's raw JSON
  // text.
  EXPECT_NE(text.find("\"exe_path\":" + json_string(os::from_wide(full_path(exe)))), std::string::npos) << text;
}

// The probe plays the running first instance under the program's identifier, and varnel.exe is the
// second start, which has to hand over its directory and arguments.
TEST_F(VarnelExe, SecondStartLogsItsStartForwardsToTheFirstAndEndsWithZero) {
  std::wstring probe = test::env_path("VARNEL_PROBE");
  ASSERT_FALSE(probe.empty());
  auto ready = cache.path() / "ready", out = cache.path() / "forwarded";
  test::ChildProcess first;
  ASSERT_TRUE(first.start(probe, {L"first", L"com.quilmere.varnel", ready.wstring(), out.wstring()}));
  // The second program may start only once the first is ready. The ready file signals that, and
  // the loop allows it 3000 × 20 ms, about 60 s.
  for (int i = 0; i < 3000 && !std::filesystem::exists(ready); ++i) Sleep(20);
  ASSERT_TRUE(std::filesystem::exists(ready));

  test::ChildProcess second;
  ASSERT_TRUE(second.start(exe, {L"--some", L"arg"}, {cache_env()}, cache.path().wstring()));
  auto code = second.wait(120s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u) << second.err();
  EXPECT_TRUE(second.err().empty()) << second.err();
  // Waiting for the probe to end comes before reading its output file, so the text is complete
  // when compared.
  ASSERT_TRUE(first.wait(60s).has_value());
  EXPECT_EQ(slurp(out), os::from_wide(cache.path().wstring()) + "\n--some\narg\n");
  EXPECT_NE(log().find("\"app.start\""), std::string::npos);
}

// ---- resources

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT len = 0;
  // The key joins language 0000 and code page 04b0, the same pair that VersionBlock checks in the
  // Translation entry. If the resource's language changes, both places must change.
  std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  // The value is a pointer into block, not a copy, so it is copied into a string before returning.
  // A missing entry gives a text that none of the expected values equals.
  if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &len)) return L"<none>";
  std::wstring s(value, len);
  while (!s.empty() && s.back() == L'\0') s.pop_back();
  return s;
}

TEST_F(VarnelExe, VersionBlock) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The version block is generated from the project version, as every other version text.
  const DWORD version_ms = (VARNEL_VERSION_MAJOR << 16) | VARNEL_VERSION_MINOR;
  // Each DWORD packs two 16-bit parts. For 0.5.3 the high one is (0 << 16) | 5 = 5 and the low one
  // is 3 << 16 = 0x30000, whose lower half, the fourth part, stays zero.
  const DWORD version_ls = VARNEL_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, version_ms);
  EXPECT_EQ(fixed->dwFileVersionLS, version_ls);
  EXPECT_EQ(fixed->dwProductVersionMS, version_ms);
  EXPECT_EQ(fixed->dwProductVersionLS, version_ls);
  // Only the bits named in the mask are valid, so the others are dropped before the comparison.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
  // The length is in bytes: 4 is one pair of WORDs, so the block declares exactly one translation.
  ASSERT_EQ(len, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);

  EXPECT_EQ(version_string(block, L"CompanyName"), L"quilmere");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"Varnel");
  EXPECT_EQ(version_string(block, L"FileVersion"), os::to_wide(VARNEL_VERSION_TEXT));
  EXPECT_EQ(version_string(block, L"ProductName"), L"Varnel");
  EXPECT_EQ(version_string(block, L"ProductVersion"), os::to_wide(VARNEL_VERSION_TEXT));
}

// Maps the executable as data, so its resources can be read without running any of its code. The
// object owns the module handle, while resource() returns copies that stay valid after it is gone.
class ProgramImage {
 public:
  explicit ProgramImage(const std::wstring& path)
      : module_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~ProgramImage() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE get() const { return module_; }
  std::string resource(LPCWSTR name, LPCWSTR type) const {
    HRSRC r = FindResourceW(module_, name, type);
    // A resource that is not found gives an empty string. Resource bytes carry no terminator, so
    // the length below comes from SizeofResource.
    if (!r) return {};
    HGLOBAL g = LoadResource(module_, r);
    return std::string(static_cast<const char*>(LockResource(g)), SizeofResource(module_, r));
  }

 private:
  HMODULE module_;
};

#pragma pack(push, 2)
// Mirrors the on-disk entry of an icon group, which takes 14 bytes. With default alignment the
// compiler would pad it to 16, and each entry after the first would be read from the wrong offset.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_F(VarnelExe, IconGroupHoldsEightPngImagesOfTheListedSizes) {
  ProgramImage image(exe);
  ASSERT_NE(image.get(), nullptr);
  std::string group = image.resource(MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_GE(group.size(), 6u);
  WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 8);
  // A 6-byte header, with the count at offset 4, is followed by the entries: 6 + 8 × 14 = 118
  // bytes.
  ASSERT_EQ(group.size(), 6u + 8 * sizeof(GroupIconEntry));
  const int sizes[] = {16, 20, 24, 32, 48, 64, 128, 256};
  for (int i = 0; i < 8; ++i) {
    GroupIconEntry e;
    // Entries start at 6 + 14 × i, which is not aligned for their DWORD field, so each is copied
    // out instead of being read in place.
    std::memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
    SCOPED_TRACE(sizes[i]);
    // A byte cannot hold 256, so the format stores that size as 0.
    EXPECT_EQ(e.width == 0 ? 256 : e.width, sizes[i]);
    EXPECT_EQ(e.height == 0 ? 256 : e.height, sizes[i]);
    EXPECT_EQ(e.bit_count, 32);
    std::string png = image.resource(MAKEINTRESOURCEW(e.id), RT_ICON);
    ASSERT_EQ(png.size(), e.bytes);
    ASSERT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
    // IHDR: width, height, 8 bits per channel, RGBA.
    auto be32 = [&](size_t at) {
      // PNG numbers are big-endian: 00 00 01 00 reads as 256. The unsigned type keeps bytes of
      // 0x80 and above from being sign-extended.
      auto b = reinterpret_cast<const unsigned char*>(png.data() + at);
      return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    EXPECT_EQ(be32(16), sizes[i]);
    EXPECT_EQ(be32(20), sizes[i]);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
  }
  // The window's icon comes from this group at the system's size.
  HICON icon = static_cast<HICON>(LoadImageW(image.get(), MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr);
  // The icon was loaded without LR_SHARED, so it belongs to the test and has to be destroyed here.
  if (icon) DestroyIcon(icon);
}

TEST_F(VarnelExe, ManifestDeclaresCommonControlsAndNoElevation) {
  ProgramImage image(exe);
  std::string manifest = image.resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
  std::ifstream in(std::filesystem::path(test::windows_path(
                       std::string(VARNEL_SOURCE_DIR) + "/app/src/shell/win32/resources/varnel.manifest")),
                   std::ios::binary);
  std::ostringstream file;
  file << in.rdbuf();
  // The embedded manifest must equal the source file byte for byte, so a change in line endings
  // alone fails too.
  EXPECT_EQ(manifest, file.str());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\" "
                          "processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\""),
            std::string::npos);
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  size_t deps = 0;
  for (size_t at = manifest.find("<dependentAssembly>"); at != std::string::npos;
       at = manifest.find("<dependentAssembly>", at + 1)) {
    ++deps;
  }
  // Exactly one dependency is allowed, so the common controls entry found above is the only one.
  EXPECT_EQ(deps, 1u);
  // This substring also matches dpiAwareness, so neither setting may appear in the manifest.
  EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);
}

TEST_F(VarnelExe, IsAWindowedProgramWithTheLoaderBesideIt) {
  std::string file = slurp(std::filesystem::path(exe));
  ASSERT_GT(file.size(), 0x200u);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, file.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  // The NT headers begin at the offset stored in the DOS header, so their end is compared with the
  // file size before they are copied.
  ASSERT_LT(static_cast<size_t>(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS64), file.size());
  IMAGE_NT_HEADERS64 nt;
  std::memcpy(&nt, file.data() + dos.e_lfanew, sizeof nt);
  // With this subsystem Windows opens no console window for the program.
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

  // The loader beside it is the SDK's own, byte for byte: not merely some DLL that loads.
  std::filesystem::path loader = std::filesystem::path(exe).parent_path() / L"WebView2Loader.dll";
  ASSERT_TRUE(std::filesystem::exists(loader));
  std::wstring sdk_loader = test::env_path("VARNEL_SDK_LOADER");
  ASSERT_FALSE(sdk_loader.empty());
  std::string shipped = slurp(loader), sdk = slurp(std::filesystem::path(sdk_loader));
  // An unreadable SDK file would read as empty, and two empty strings have equal hashes, so this
  // check keeps the comparison below meaningful.
  ASSERT_FALSE(sdk.empty());
  EXPECT_EQ(sha256_hex(shipped), sha256_hex(sdk));
  // Loading as a data file checks that Windows accepts the image without running the DLL's entry
  // point.
  HMODULE dll = LoadLibraryExW(loader.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(dll, nullptr);
  FreeLibrary(dll);
}

}  // namespace
}  // namespace varnel::app::win32
