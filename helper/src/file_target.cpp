#include "file_target.hpp"

#include "native_target.hpp"
#include "os/file.hpp"
#include "plain_file.hpp"

namespace varnel::helper {

HelperResult<OpenedTarget> open_file_target(std::string_view os_path) {
  // Nothing is emptied before the name is known to be a plain file of its own.
  auto handle = open_plain_file(os::path_from_utf8(os_path), PlainOpen::read_write_create);
  if (!handle) {
    if (handle.error().not_plain) return helper_fail("RK-HELPER-DENIED", "filetest target is not a regular file");
    return helper_fail("RK-WRITE-IO", "create target: " + handle.error().io.text());
  }
  if (auto r = empty_file(*handle); !r) {
    close_native(*handle);
    return helper_fail("RK-WRITE-IO", "create target: " + r.error().text());
  }
  return OpenedTarget{adopt_native_target(*handle, false), 1};
}

}  // namespace varnel::helper
