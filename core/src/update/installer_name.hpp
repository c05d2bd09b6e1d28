#pragma once
// The file name a downloaded installer is kept under, taken from its URL.

#include <string>
#include <string_view>

#include "error/error.hpp"

namespace varnel::update {

// The text after the URL's last '/', with every "%20" turned into a space (nothing else decoded).
// Fails with "RK-UPD-MANIFEST" "file url has no file name" when that text is empty, and with
// "file name unsafe" for any name that would not name exactly one file inside its folder on
// Windows: path separators, ".", "..", ':' (drive-relative and stream names), the characters
// Windows forbids (< > " | ? * and control characters), a trailing dot or space, and device
// names such as CON, NUL, COM1 or LPT1 (with any extension, in any case).
Result<std::string> installer_file_name(std::string_view url);

// How a downloaded installer is started: through the Windows Installer ("msi" extension in any
// letter case) or by itself.
enum class InstallerStart { msiexec, direct };
InstallerStart installer_start_kind(std::string_view file_name);

}  // namespace varnel::update
