/*
 * Takes the artifact chosen by an update check from manifest entry to installer path. The checks
 * that need no disk or network run first, then the folder is created, free space is tested and the
 * transfer starts. The two transfer steps are passed in as functions, and the short overload fills
 * in the real ones.
 */
#include "update/download_update.hpp"

#include <system_error>

#include "download/free_space.hpp"
#include "os/file.hpp"
#include "update/artifact_check.hpp"
#include "update/installer_name.hpp"

namespace varnel::update {

InstallerTransfer system_installer_transfer() {
  return InstallerTransfer{
      [](const std::filesystem::path& dir, std::uint64_t need) { return ensure_free_space(dir, need); },
      [](std::string_view url, const std::filesystem::path& dest, std::uint64_t size, std::string_view sha256,
         const InstallerProgress& progress, std::chrono::milliseconds connect, std::chrono::milliseconds stall) {
        return download_resumable(url, dest, size, sha256, progress, connect, stall);
      }};
}

Result<std::filesystem::path> download_update(const UpdateManifest& manifest, const UpdateCheck& check,
                                              const std::filesystem::path& folder, const InstallerProgress& progress) {
  return download_update(manifest, check, folder, progress, system_installer_transfer());
}

Result<std::filesystem::path> download_update(const UpdateManifest& manifest, const UpdateCheck& check,
                                              const std::filesystem::path& folder, const InstallerProgress& progress,
                                              const InstallerTransfer& transfer) {
  using namespace std::chrono_literals;
  // check and manifest must belong together: the key is looked up in this manifest, and a key it
  // lacks ends in the same error code.
  if (!check.file_key) return fail("RK-UPD-NOFILE", "no file selected by check");
  const auto it = manifest.files.find(*check.file_key);
  if (it == manifest.files.end()) return fail("RK-UPD-NOFILE", "file " + *check.file_key + " vanished");
  const ManifestFile& file = it->second;
  if (auto ok = check_manifest_file(it->first, file); !ok) return fail(std::move(ok).error());

  // Derived before the folder is made, so a refused name leaves nothing behind on disk.
  auto name = installer_file_name(file.url);
  if (!name) return fail(std::move(name).error());

  std::error_code ec;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    // Only a system_category value is an operating-system code that error_from_code can take;
    // other categories keep their own number and message.
    return fail(update_io_error(ec.category() == std::system_category() ? os::error_from_code(ec.value())
                                                                        : os::IoError{ec.value(), ec.message()}));
  }
  // Comes after the folder is created, so that the path being measured exists. A file of 1000
  // bytes needs 1200 free.
  if (auto ok = transfer.ensure_free_space(folder, image_space_need(file.size)); !ok) return fail(std::move(ok).error());

  const std::filesystem::path installer = folder / os::path_from_utf8(*name);
  if (auto ok = transfer.download(file.url, installer, file.size, file.sha256, progress, 10s, 30s); !ok) {
    return fail(std::move(ok).error());
  }
  return installer;
}

}  // namespace varnel::update
