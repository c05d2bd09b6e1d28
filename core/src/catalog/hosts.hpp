#pragma once
// The hosts that image archives may be downloaded from (https only, compared byte for byte).

#include <array>
#include <string_view>

namespace varnel {

// Our own download server; it also serves the catalog and the release manifest.
inline constexpr std::string_view kMakerDownloadHost = "download.corvane.com";
// The chip vendor's developer downloads.
inline constexpr std::string_view kChipVendorDownloadHost = "developer.download.nvidia.com";
// The storage bucket that mirrors our images.
inline constexpr std::string_view kImageBucketHost = "corvane-os.oss-cn-shanghai.aliyuncs.com";

inline constexpr std::array<std::string_view, 3> kCatalogUrlHosts = {kChipVendorDownloadHost, kMakerDownloadHost,
                                                                     kImageBucketHost};

}  // namespace varnel
