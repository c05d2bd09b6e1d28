/*
 * Refuses each start on Linux with an error that names the installer path, and starts no process.
 */
#include "update/run_installer.hpp"

#include "os/file.hpp"

namespace varnel::update {

Status run_installer(const std::filesystem::path& installer) {
  return fail("RK-UPD-INSTALL", "installers run only on windows; nothing to start on linux for " +
                                    os::path_to_utf8(installer));
}

}  // namespace varnel::update
