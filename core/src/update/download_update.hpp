#pragma once
// Downloading the installer of a pending update into a folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "download/download.hpp"
#include "error/error.hpp"
#include "update/manifest.hpp"
#include "update/update_check.hpp"

namespace varnel::update {

// Bytes of the installer so far, expected total; called on the downloading thread.
using InstallerProgress = DownloadProgress;

// The two transfer steps, so that the rules around them can be tested without a server.
struct InstallerTransfer {
  std::function<Status(const std::filesystem::path& dir, std::uint64_t need)> ensure_free_space;
  std::function<Status(std::string_view url, const std::filesystem::path& dest, std::uint64_t size,
                       std::string_view sha256, const InstallerProgress& progress,
                       std::chrono::milliseconds connect_timeout, std::chrono::milliseconds stall_timeout)>
      download;
};

// The resumable, verified download of the system.
InstallerTransfer system_installer_transfer();

// Checks the chosen artifact again, derives its file name from the URL, creates the folder,
// requires size + size/5 bytes free (saturating), downloads with a 10 s connect and a 30 s stall
// limit, and gives the installer's path (folder / file name).
Result<std::filesystem::path> download_update(const UpdateManifest& manifest, const UpdateCheck& check,
                                              const std::filesystem::path& folder, const InstallerProgress& progress);
Result<std::filesystem::path> download_update(const UpdateManifest& manifest, const UpdateCheck& check,
                                              const std::filesystem::path& folder, const InstallerProgress& progress,
                                              const InstallerTransfer& transfer);

}  // namespace varnel::update
