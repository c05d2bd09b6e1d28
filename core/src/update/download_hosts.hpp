#pragma once
// The hosts an installer may be downloaded from, and the release manifest's own address.

#include <array>
#include <string_view>

namespace varnel::update {

// The maker's download server.
inline constexpr std::string_view kMakerDownloadHost = "download.corvane.com";
// The cloud bucket that mirrors it.
inline constexpr std::string_view kBucketDownloadHost = "corvane-download.s3.amazonaws.com";
inline constexpr std::array<std::string_view, 2> kAllowedDownloadHosts{kMakerDownloadHost, kBucketDownloadHost};

// The built-in release manifest (overridable by the application's environment).
inline constexpr std::string_view kReleaseManifestUrl = "https://download.corvane.com/downloads/varnel/latest.json";

}  // namespace varnel::update
