/*
 * Checks the steps between a download URL and the command that starts an installer. One table maps
 * URLs to the file name taken from them or to a refusal, a second maps names to the way they are
 * started, and the last test builds the msiexec command and compares it with the exact Windows
 * command line.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/installer_name.hpp"
#include "update/msiexec_command.hpp"

using namespace varnel::update;

TEST(InstallerFileName, TakenFromTheLastUrlSegment) {
  const std::string h = "https://download.corvane.com";
  // Only %20 is decoded: %2F, %2e and a cut-off %2 stay as written, so an escape cannot turn into
  // a separator or a dot. Leading spaces are kept, while a trailing space or dot is refused.
  // Device names are matched without regard to case on the part before the first dot, ignoring
  // spaces at its end, so aux.tar.gz and "Nul .txt" are refused; CONSOLE, COM10 and lpt are
  // ordinary names. A URL without a path yields its host, being the text after the last slash.
  struct Case {
    std::string url, name;  // empty name: "file name unsafe"
  } cases[] = {
      {h + "/varnel/My%20Setup.exe", "My Setup.exe"},
      {h + "/a%2Fb%2e.msi", "a%2Fb%2e.msi"},
      {h + "/x/%20%20lead.msi", "  lead.msi"},
      {h + "/a.msi%2", "a.msi%2"},
      {"https://download.corvane.com", "download.corvane.com"},
      {h + "/v/setup.exe#frag", "setup.exe#frag"},
      {h + "/v/Setup.MSI", "Setup.MSI"},
      {h + "/v/.msi", ".msi"},
      {h + "/v/..a", "..a"},
      {h + "/v/CONSOLE.exe", "CONSOLE.exe"},
      {h + "/v/COM10", "COM10"},
      {h + "/v/lpt.msi", "lpt.msi"},
      {h + "/v/\xE5\xAE\x89\xE8\xA3\x85.exe", "\xE5\xAE\x89\xE8\xA3\x85.exe"},
      // Would leave the folder, name another drive's folder, a stream, a device, or a different file.
      {h + "/v/..", ""},
      {h + "/v/.", ""},
      {h + "/v/a\\..\\..\\evil.exe", ""},
      {h + "/v/..\\evil.exe", ""},
      {h + "/v/C:evil.exe", ""},
      {h + "/v/C:", ""},
      {h + "/v/setup.exe:payload", ""},
      {h + "/v/setup.exe::$DATA", ""},
      {h + "/v/setup.exe?token=1", ""},
      {h + "/v/a*.msi", ""},
      {h + "/v/a<b>.msi", ""},
      {h + "/v/a|b.msi", ""},
      {h + "/v/a\"b.msi", ""},
      {h + "/v/a\tb.msi", ""},
      {h + "/v/setup.exe.", ""},
      {h + "/v/setup.exe%20", ""},
      {h + "/v/%20", ""},
      {h + "/v/CON", ""},
      {h + "/v/con.msi", ""},
      {h + "/v/Nul%20.txt", ""},
      {h + "/v/aux.tar.gz", ""},
      {h + "/v/COM1.exe", ""},
      {h + "/v/lpt9", ""},
      {h + "/v/COM0", ""},
      {h + "/v/COM\xC2\xB9.exe", ""},
      {h + "/v/CONOUT$", ""},
  };
  for (const auto& c : cases) {
    auto r = installer_file_name(c.url);
    // The two outcomes are told apart by the expected name, so a row with an empty name demands
    // the exact refusal.
    if (!c.name.empty()) {
      ASSERT_TRUE(r.has_value()) << c.url << " " << r.error().debug();
      EXPECT_EQ(*r, c.name);
    } else {
      ASSERT_FALSE(r.has_value()) << c.url << " gave " << *r;
      EXPECT_EQ(r.error(), varnel::CoreError::detail("RK-UPD-MANIFEST", "file name unsafe")) << c.url;
    }
  }
  // When nothing follows the last slash there is no name to judge, and the error text differs from
  // the one for an unsafe name.
  for (std::string url : {h + "/v/", h + "/", std::string("https://")}) {
    auto r = installer_file_name(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error(), varnel::CoreError::detail("RK-UPD-MANIFEST", "file url has no file name"));
  }
}

TEST(InstallerStartKind, MsiExtensionInAnyCase) {
  // Only the last extension counts, so setup.msi.exe starts directly. A single leading dot does
  // not begin an extension: .msi is a bare name, whereas ..msi has the name "." and the extension
  // .msi.
  struct Case {
    const char* name;
    InstallerStart want;
  } cases[] = {
      {"Setup.MSI", InstallerStart::msiexec},   {"setup.msi", InstallerStart::msiexec},
      {"a.b.mSi", InstallerStart::msiexec},     {"..msi", InstallerStart::msiexec},
      {"setup.msi.exe", InstallerStart::direct}, {".msi", InstallerStart::direct},
      {"msi", InstallerStart::direct},           {"setup.", InstallerStart::direct},
      {"..", InstallerStart::direct},            {"setup.msix", InstallerStart::direct},
      {"setup.ms", InstallerStart::direct},      {"Setup.exe", InstallerStart::direct},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_start_kind(c.name), c.want) << c.name;
}

TEST(MsiexecCommand, SystemFolderProgramWithTheQuotedPackage) {
  using varnel::process::windows_command_line;
  // The package path contains spaces and must reach msiexec as one argument, so it is stored
  // unquoted in args and gets its quotes when the command line is built.
  auto spaced = msiexec_command("C:\\Windows\\system32", "C:\\Users\\Ann Lee\\varnel-cache\\update\\Setup 1.MSI");
  EXPECT_EQ(spaced.program, "C:\\Windows\\system32\\msiexec.exe");
  ASSERT_EQ(spaced.args.size(), 2u);
  EXPECT_EQ(windows_command_line(spaced),
            "C:\\Windows\\system32\\msiexec.exe /i \"C:\\Users\\Ann Lee\\varnel-cache\\update\\Setup 1.MSI\"");
  // A system folder that already ends in a backslash gets no second one. Quotes appear only where
  // there is a space, here around the program and not around the package.
  EXPECT_EQ(windows_command_line(msiexec_command("D:\\Win Dir\\System32\\", "C:\\u\\Setup.msi")),
            "\"D:\\Win Dir\\System32\\msiexec.exe\" /i C:\\u\\Setup.msi");
}
