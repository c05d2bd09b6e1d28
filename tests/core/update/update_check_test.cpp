/*
 * Covers the decision whether a release is offered, using manifests built in memory. The helpers
 * make a sound file entry and a manifest with fixed notes and date, so whole UpdateCheck values
 * can be compared. The tests go from the rules for one file, through the choice of a file by
 * platform key and the forced flag, to the JSON form of the result and the keys of the running
 * build. Many rows break several rules at once, which fixes the order of the checks as well as
 * their outcome.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "update/artifact_check.hpp"
#include "update/download_hosts.hpp"
#include "update/platform.hpp"
#include "update/update_check.hpp"

using namespace varnel::update;
using varnel::CoreError;

namespace {

const std::string kSha(64, 'c');
const std::string kHost(kMakerDownloadHost);
// The order is a preference: the first key present in the manifest is taken. The array has static
// storage, so the spans made from it below stay valid.
constexpr std::array<std::string_view, 2> kWindowsKeys{"windows-x86_64-msi", "windows-x86_64-nsis"};

// An entry that passes every rule of check_manifest_file. The name changes only the last part of
// the URL, and the size of 4096 shows up again as size_bytes.
ManifestFile good_file(std::string name = "Setup.msi") { return {"https://" + kHost + "/varnel/" + name, kSha, 4096}; }

// Notes and pub_date are the same in each manifest, and the expected results below repeat them
// literally.
UpdateManifest manifest(std::string version, std::map<std::string, ManifestFile> files,
                        std::optional<std::string> min_version = std::nullopt) {
  UpdateManifest m;
  m.version = std::move(version);
  m.notes = "notes";
  m.pub_date = "2026-12-01";
  m.min_version = std::move(min_version);
  m.files = std::move(files);
  return m;
}

}  // namespace

TEST(ManifestFileCheck, RulesInOrder) {
  const std::string bucket(kBucketDownloadHost);
  struct Case {
    std::string url, sha256;
    std::uint64_t size;
    std::string code, detail;  // empty code: accepted
  } cases[] = {
      {"https://" + kHost + "/a/Setup.msi", kSha, 1, "", ""},
      {"https://" + kHost, kSha, 1, "", ""},
      {"https://" + bucket + "/x.exe", std::string(32, 'A') + std::string(32, '9'), 1, "", ""},
      {"http://" + kHost + "/a.msi", kSha, 1, "RK-UPD-URL", "file K: url not https"},
      {"HTTPS://" + kHost + "/a.msi", kSha, 1, "RK-UPD-URL", "file K: url not https"},
      {" https://" + kHost + "/a.msi", kSha, 1, "RK-UPD-URL", "file K: url not https"},
      {"https://" + kHost + ":443/a.msi", kSha, 1, "RK-UPD-URL", "file K: url host not allowed: https://" + kHost + ":443/a.msi"},
      {"https://" + kHost + "./a", kSha, 1, "RK-UPD-URL", "file K: url host not allowed: https://" + kHost + "./a"},
      {"https://user@" + kHost + "/a", kSha, 1, "RK-UPD-URL", "file K: url host not allowed: https://user@" + kHost + "/a"},
      {"https://" + kHost + "@evil.example/a", kSha, 1, "RK-UPD-URL",
       "file K: url host not allowed: https://" + kHost + "@evil.example/a"},
      {"https://DOWNLOAD.corvane.com/a", kSha, 1, "RK-UPD-URL", "file K: url host not allowed: https://DOWNLOAD.corvane.com/a"},
      {"https://evil.example/" + kHost, kSha, 1, "RK-UPD-URL", "file K: url host not allowed: https://evil.example/" + kHost},
      {"https://" + kHost + ".evil.example/a", kSha, 1, "RK-UPD-URL",
       "file K: url host not allowed: https://" + kHost + ".evil.example/a"},
      {"https:///a", kSha, 1, "RK-UPD-URL", "file K: url host not allowed: https:///a"},
      // Host before digest before size: the first broken rule decides.
      {"https://other/a", "bad", 0, "RK-UPD-URL", "file K: url host not allowed: https://other/a"},
      {"https://" + kHost + "/a", std::string(63, 'a'), 0, "RK-UPD-MANIFEST", "file K: sha256 malformed"},
      {"https://" + kHost + "/a", std::string(65, 'a'), 1, "RK-UPD-MANIFEST", "file K: sha256 malformed"},
      {"https://" + kHost + "/a", std::string(63, 'a') + "g", 1, "RK-UPD-MANIFEST", "file K: sha256 malformed"},
      {"https://" + kHost + "/a", kSha, 0, "RK-UPD-MANIFEST", "file K: size is 0"},
  };
  for (const auto& c : cases) {
    // The key is used only to name the entry, and comes back in the "file K:" prefix.
    auto r = check_manifest_file("K", ManifestFile{c.url, c.sha256, c.size});
    if (c.code.empty()) {
      EXPECT_TRUE(r.has_value()) << c.url << " " << r.error().debug();
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      EXPECT_EQ(r.error(), CoreError::detail(c.code, c.detail)) << c.url;
    }
  }
}

TEST(SelectPlatformFile, NotNewerLooksAtNothingElse) {
  // Unusable files and min_version are not examined when there is no newer release.
  const std::map<std::string, ManifestFile> broken{{"windows-x86_64-msi", {"http://x/a", "", 0}}};
  // The v prefix does not affect the comparison, and 0.5.3-beta ranks below 0.5.3 because a
  // pre-release comes before its release.
  for (std::string version : {"0.5.3", "v0.5.3", "0.5.3-beta", "0.5.2", "0.4.99"}) {
    auto r = select_platform_file(manifest(version, broken, "not a version"), "0.5.3", kWindowsKeys);
    ASSERT_TRUE(r.has_value()) << version << " " << r.error().debug();
    // The latest version is reported as the manifest wrote it, v prefix included. File key and
    // size stay empty because no file was chosen.
    EXPECT_EQ(*r, (UpdateCheck{false, "0.5.3", version, "notes", "2026-12-01", false, std::nullopt, std::nullopt}));
    // Even an empty key list, which is an error for a newer release, is accepted here.
    EXPECT_TRUE(select_platform_file(manifest(version, {{"other", good_file()}}), "0.5.3", {}).has_value());
  }
}

TEST(SelectPlatformFile, ChoosesTheFirstKeyPresent) {
  const auto nsis = good_file("setup.exe");
  // 0.5.10 is newer than 0.5.3 because the parts are compared as numbers; comparing the text would
  // put it before.
  auto both = select_platform_file(manifest("0.5.10", {{"windows-x86_64-nsis", nsis}, {"windows-x86_64-msi", good_file()}}),
                                   "0.5.3", kWindowsKeys);
  ASSERT_TRUE(both.has_value()) << both.error().debug();
  EXPECT_EQ(*both, (UpdateCheck{true, "0.5.3", "0.5.10", "notes", "2026-12-01", false, "windows-x86_64-msi", 4096}));

  // A version of two parts is accepted, and 0.6 counts as newer than 0.5.3. With no msi entry in
  // the manifest, the second key is used and the size of 77 comes from its own entry.
  auto only_nsis = select_platform_file(manifest("0.6", {{"windows-x86_64-nsis", {nsis.url, nsis.sha256, 77}}}), "0.5.3",
                                        kWindowsKeys);
  ASSERT_TRUE(only_nsis.has_value()) << only_nsis.error().debug();
  EXPECT_EQ(only_nsis->file_key, "windows-x86_64-nsis");
  EXPECT_EQ(only_nsis->size_bytes, 77u);

  // The first present key decides even when its artifact is refused and a later one is sound.
  auto msi_refused = select_platform_file(
      manifest("1.0.0", {{"windows-x86_64-msi", {"https://elsewhere/a.msi", kSha, 1}}, {"windows-x86_64-nsis", nsis}}),
      "0.5.3", kWindowsKeys);
  // The sound nsis entry is no fallback: the refusal of the msi entry ends the selection.
  ASSERT_FALSE(msi_refused.has_value());
  EXPECT_EQ(msi_refused.error(),
            CoreError::detail("RK-UPD-URL", "file windows-x86_64-msi: url host not allowed: https://elsewhere/a.msi"));
}

TEST(SelectPlatformFile, ForcedAndFailures) {
  const std::map<std::string, ManifestFile> files{{"windows-x86_64-nsis", good_file()}};
  // An update is forced only when the running version is below min_version. 0.5.3 is below 0.6.0,
  // so it is forced; a minimum of 0.5.3 is already met, and without a minimum nothing is forced.
  struct Case {
    std::string version, running;
    std::optional<std::string> min_version;
    bool forced;
  } forced_cases[] = {
      {"1.0.0", "0.5.3", "0.6.0", true},
      {"1.0.0", "0.5.3", "0.5.3", false},
      {"1.0.0", "0.5.3", "0.5.2", false},
      {"1.0.0", "0.5.3", std::nullopt, false},
  };
  for (const auto& c : forced_cases) {
    auto r = select_platform_file(manifest(c.version, files, c.min_version), c.running, kWindowsKeys);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_TRUE(r->available);
    EXPECT_EQ(r->forced, c.forced) << c.min_version.value_or("none");
  }

  // Each row spoils one input of an otherwise acceptable call. An empty key list means the
  // platform has no installer, which has its own code, while RK-UPD-NOFILE means the manifest
  // lacks the listed keys and names them in order of preference.
  struct Fail {
    UpdateManifest m;
    std::string running;
    std::span<const std::string_view> keys;
    CoreError want;
  } failures[] = {
      {manifest("1.0.0", files), "dev", kWindowsKeys,
       CoreError::detail("RK-UPD-MANIFEST", "current version not semver: dev")},
      {manifest("one", files), "0.5.3", kWindowsKeys, CoreError::detail("RK-UPD-MANIFEST", "manifest version not semver: one")},
      {manifest("1.0.0", files, "x"), "0.5.3", kWindowsKeys,
       CoreError::detail("RK-UPD-MANIFEST", "manifest min_version not semver: x")},
      {manifest("1.0.0", {{"linux-x86_64", good_file()}}), "0.5.3", kWindowsKeys,
       CoreError::detail("RK-UPD-NOFILE",
                         "manifest 1.0.0 has none of the platform files: windows-x86_64-msi, windows-x86_64-nsis")},
      {manifest("1.0.0", files), "0.5.3", {},
       CoreError::detail("RK-UPD-PLATFORM", "no installer artifact for this platform (os=" + std::string(platform_os()) +
                                                ", arch=x86_64)")},
  };
  for (const auto& f : failures) {
    auto r = select_platform_file(f.m, f.running, f.keys);
    ASSERT_FALSE(r.has_value()) << f.want.debug();
    EXPECT_EQ(r.error(), f.want);
  }
}

TEST(UpdateCheckJson, KeysInOrderAndNulls) {
  // Absent values are written as null and their keys stay in place, so a reader finds the same
  // eight keys in both cases.
  EXPECT_EQ(update_check_to_json(UpdateCheck{false, "0.5.3", std::nullopt, std::nullopt, std::nullopt, false,
                                             std::nullopt, std::nullopt}),
            R"({"available":false,"current_version":"0.5.3","latest_version":null,"notes":null,"pub_date":null,)"
            R"("forced":false,"file_key":null,"size_bytes":null})");
  // The line break and the quotes inside the notes must come out escaped. The expected text is a
  // raw string, so its \n is a backslash and an n. The largest 64-bit size has to appear with all
  // its digits.
  EXPECT_EQ(update_check_to_json(UpdateCheck{true, "0.5.3", "0.6.0", "line\n\"quoted\"", "2026", true,
                                             "windows-x86_64-msi", 18446744073709551615u}),
            R"({"available":true,"current_version":"0.5.3","latest_version":"0.6.0","notes":"line\n\"quoted\"",)"
            R"("pub_date":"2026","forced":true,"file_key":"windows-x86_64-msi","size_bytes":18446744073709551615})");
}

TEST(UpdatePlatform, KeysOfThisBuild) {
#ifdef _WIN32
  // The size is asserted first because the next lines index the list, whose order puts msi before
  // nsis.
  ASSERT_EQ(platform_keys().size(), 2u);
  EXPECT_EQ(platform_keys()[0], "windows-x86_64-msi");
  EXPECT_EQ(platform_keys()[1], "windows-x86_64-nsis");
  EXPECT_EQ(platform_os(), "windows");
#else
  // With no keys on Linux, a newer release ends in RK-UPD-PLATFORM when this list is passed to the
  // selection, while an equal or older one still gives a normal result.
  EXPECT_TRUE(platform_keys().empty());
  EXPECT_EQ(platform_os(), "linux");
#endif
  EXPECT_EQ(platform_arch(), "x86_64");
}
