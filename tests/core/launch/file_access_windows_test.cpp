/*
 * Renders a file's DACL as SDDL text, for comparison with the text that grants full access to the
 * system and the current user.
 */
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "core/launch/temp_dir.hpp"
#include "launch/user_sid.hpp"
#include "os/wide.hpp"

namespace varnel::test {

std::string file_access(const std::filesystem::path& p) {
  DWORD needed = 0;
  // This call passes no buffer, so it can only report the size; needed stays 0 when no descriptor
  // can be read.
  GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return "missing";
  std::vector<unsigned char> buf(needed);
  if (!GetFileSecurityW(p.c_str(), DACL_SECURITY_INFORMATION, buf.data(), needed, &needed)) return "unreadable";
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(buf.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr))
    return "unconvertible";
  std::string out = os::from_wide(text);
  LocalFree(text);
  // Wine keeps the entries of a DACL but not its "protected" flag; elsewhere the flag must be set.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr && out.starts_with("D:("))
    out.insert(2, "P");
  return out;
}

std::string owner_only_access() { return "D:P(A;;FA;;;SY)(A;;FA;;;" + current_user_sid().value_or("?") + ")"; }

}  // namespace varnel::test
