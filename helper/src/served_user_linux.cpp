/*
 * Finds the user the helper serves and checks or sets file ownership for that user. served_user
 * gathers the environment and the real user id and leaves the decision to served_user_from. The
 * other functions work on open descriptors, so a verdict holds for the object already opened, not
 * for whatever its name points to later.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "os/io_error.hpp"
#include "served_user.hpp"

namespace varnel::helper {

namespace {

std::string user_text(std::uint32_t uid) { return "user " + std::to_string(uid); }

// Owned by the user and writable by nobody else (no group or other write bit).
HelperStatus check_private(int fd, const ServedUser& user, const std::string& what) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return helper_fail("RK-HELPER-DENIED", what + ": " + os::last_error().text());
  // A user without a uid is treated as root (0).
  const std::uint32_t uid = user.uid.value_or(0);
  if (st.st_uid != uid) {
    return helper_fail("RK-HELPER-DENIED",
                       what + " belongs to " + user_text(st.st_uid) + ", not to " + user_text(uid));
  }
  // Mode 0664 has the group write bit and is refused; 0644 passes.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return helper_fail("RK-HELPER-DENIED", what + " is writable by others than " + user_text(uid));
  }
  return {};
}

}  // namespace

HelperResult<ServedUser> served_user() {
  // A variable that is set but empty still counts as given, so served_user_from refuses it instead
  // of falling back to the real user id.
  const char* pkexec_uid = std::getenv("PKEXEC_UID");
  return served_user_from(pkexec_uid ? std::optional<std::string>(pkexec_uid) : std::nullopt,
                          static_cast<std::uint32_t>(::getuid()));
}

HelperStatus check_ticket_folder(const PinnedFolder& folder, const ServedUser& user) {
  return check_private(static_cast<int>(folder.native()), user, "ticket folder");
}

HelperStatus check_ticket(std::intptr_t ticket, const ServedUser& user) {
  return check_private(static_cast<int>(ticket), user, "ticket");
}

HelperStatus check_target_owner(std::intptr_t target, const ServedUser& user) {
  struct stat st;
  // A failed fstat gets the same refusal as a wrong owner. Group and other write bits are not
  // looked at here, unlike in check_private.
  if (::fstat(static_cast<int>(target), &st) != 0 || st.st_uid != user.uid.value_or(0) ||
      (st.st_mode & (S_ISUID | S_ISGID)) != 0) {
    return helper_fail("RK-HELPER-DENIED", "filetest target is not the user's");
  }
  return {};
}

HelperStatus give_to_user(std::intptr_t target, const ServedUser& user) {
  const uid_t uid = static_cast<uid_t>(user.uid.value_or(0));
  struct stat st;
  if (::fstat(static_cast<int>(target), &st) != 0) {
    return helper_fail("RK-WRITE-IO", "create target: " + os::last_error().text());
  }
  // When the user already owns the file, no chown is attempted.
  if (st.st_uid == uid) return {};
  // A group of -1 leaves the file's group as it is.
  if (::fchown(static_cast<int>(target), uid, static_cast<gid_t>(-1)) != 0) {
    return helper_fail("RK-WRITE-IO", "create target: " + os::last_error().text());
  }
  return {};
}

}  // namespace varnel::helper
