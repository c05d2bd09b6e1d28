#pragma once
// Whether a name from outside may be used as a plain file name inside a folder, on Linux and
// on Windows alike.

#include <string_view>

namespace varnel::text {

// False for: an empty name, "." and "..", names holding '/', '\\', ':', '<', '>', '"', '|',
// '?', '*' or a control character (U+0000 to U+001F), names ending in a dot or a space (Windows
// drops those, so "..." would name the folder itself), and the Windows device names CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9 (also with ¹²³), in any case and with or
// without an extension.
bool is_portable_file_name(std::string_view name);

}  // namespace varnel::text
