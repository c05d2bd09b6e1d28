/*
 * Creates the ticket file with an access list built from the current user's SID, and can set the
 * same list on an existing file. Both functions turn the list's text form into a security
 * descriptor, which has to be freed with LocalFree. Without a SID neither touches the file.
 */
#include <windows.h>
#include <sddl.h>

#include "launch/ticket_file.hpp"
#include "launch/user_sid.hpp"
#include "os/wide.hpp"

namespace varnel {

namespace {
// The P blocks inherited entries, so the working directory's permissions add nobody to the two
// listed here.
std::wstring ticket_dacl(const std::string& sid) { return os::to_wide("D:P(A;;FA;;;SY)(A;;FA;;;" + sid + ")"); }
}  // namespace

os::IoResult<void> create_protected_file(const std::filesystem::path& path, std::string_view content) {
  const auto sid = current_user_sid();
  if (!sid) return std::unexpected(os::custom_error("cannot resolve current user SID"));
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(ticket_dacl(*sid).c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr) ||
      sd == nullptr) {
    return std::unexpected(os::last_error());
  }
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Read before LocalFree, which may change the last error; it counts only when the handle is
  // invalid.
  const os::IoError create_error = os::last_error();
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(create_error);
  std::size_t done = 0;
  while (done < content.size()) {
    // Pieces of at most 1 MiB keep the size within a DWORD; 2.5 MiB would go out as 1, 1 and 0.5
    // MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, content.data() + done, chunk, &written, nullptr) || written == 0) {
      const os::IoError e = written == 0 && GetLastError() == 0 ? os::custom_error("write accepted no bytes")
                                                                : os::last_error();
      CloseHandle(h);
      DeleteFileW(path.c_str());
      return std::unexpected(e);
    }
    done += written;
  }
  CloseHandle(h);
  return {};
}

bool protect_ticket_file(const std::filesystem::path& path) {
  const auto sid = current_user_sid();
  if (!sid) return false;
  const std::wstring text = os::to_wide("O:" + *sid) + ticket_dacl(*sid);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr) ||
      sd == nullptr) {
    return false;
  }
  // Only the access list is applied; the file keeps the owner it has.
  const BOOL ok = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, sd);
  LocalFree(sd);
  return ok != FALSE;
}

}  // namespace varnel
