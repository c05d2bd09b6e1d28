#include "file_target.hpp"

#include "native_target.hpp"
#include "os/file.hpp"
#include "plain_file.hpp"
#include "served_user.hpp"

namespace varnel::helper {

namespace {

// The folder the target's name lies in, resolved now and compared with the ticket's pinned
// folder. Only the comparison uses the path: the file itself is opened relative to the pinned
// folder, so a folder swapped in afterwards changes nothing.
HelperStatus check_in_ticket_folder(const std::filesystem::path& target, const PinnedFolder& ticket_folder) {
  auto same = same_folder(ticket_folder, folder_of(target));
  if (!same) return helper_fail("RK-WRITE-IO", "create target: " + same.error().text());
  if (!*same) return helper_fail("RK-HELPER-DENIED", "filetest target outside the ticket folder");
  return {};
}

}  // namespace

HelperResult<OpenedTarget> open_file_target(std::string_view os_path, const PinnedFolder& ticket_folder,
                                            const ServedUser& user) {
  const std::filesystem::path path = os::path_from_utf8(os_path);
  const std::filesystem::path name = path.filename();
  // A name that is no file of its own ("dir/", "dir/.", "dir/..") names a folder.
  if (name.empty() || name == "." || name == "..") {
    return helper_fail("RK-HELPER-DENIED", "filetest target is not a regular file");
  }
  // Nothing is created outside the ticket's folder.
  if (auto r = check_in_ticket_folder(path, ticket_folder); !r) return std::unexpected(r.error());
  // Nothing is emptied before the name is known to be a plain file of the user's own: a file
  // made now is handed to the user; one that was there is checked as it is, untouched.
  bool created = true;
  auto handle = open_plain_file(ticket_folder, name, PlainOpen::create_new);
  if (!handle && handle.error().exists) {
    created = false;
    handle = open_plain_file(ticket_folder, name, PlainOpen::read_write_existing);
  }
  if (!handle) {
    if (handle.error().not_plain) return helper_fail("RK-HELPER-DENIED", "filetest target is not a regular file");
    return helper_fail("RK-WRITE-IO", "create target: " + handle.error().io.text());
  }
  auto refuse = [&](HelperError e) -> HelperResult<OpenedTarget> {
    close_native(*handle);
    return std::unexpected(std::move(e));
  };
  // A second name elsewhere (a hard link to a file the user could not write) is never emptied.
  auto links = link_count(*handle);
  if (!links) return refuse({"RK-WRITE-IO", "create target: " + links.error().text()});
  if (*links != 1) return refuse({"RK-HELPER-DENIED", "filetest target has other links"});
  if (created) {
    if (auto r = give_to_user(*handle, user); !r) return refuse(r.error());
  }
  if (auto r = check_target_owner(*handle, user); !r) return refuse(r.error());
  if (auto r = empty_file(*handle); !r) return refuse({"RK-WRITE-IO", "create target: " + r.error().text()});
  return OpenedTarget{adopt_native_target(*handle, false), 1};
}

}  // namespace varnel::helper
