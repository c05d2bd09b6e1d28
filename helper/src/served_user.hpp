#pragma once
// The one user the elevated helper works for, and what it takes from the disk on that user's
// behalf. Linux: the user pkexec names (PKEXEC_UID); without it the user that started the helper
// (root, when root started it directly). The ticket's folder and the ticket belong to that user
// and nobody else can write them; the socket admits that user and root; a file target is that
// user's. Never whoever happens to own a file. Windows: the helper runs elevated as the
// application's own user and its pipe admits that user; nothing more is checked here.

#include <cstdint>
#include <optional>
#include <string>

#include "helper_error.hpp"
#include "pinned_folder.hpp"

namespace varnel::helper {

struct ServedUser {
  std::optional<std::uint32_t> uid;  // Linux: always set; Windows: none
  bool operator==(const ServedUser&) const = default;
};

// From the process: Linux reads PKEXEC_UID and the real user id; Windows gives no uid.
HelperResult<ServedUser> served_user();

// The rule itself: `pkexec_uid` (the variable's text, when set) must be a decimal user id;
// without it the helper serves `real_uid`. RK-HELPER-DENIED "PKEXEC_UID is not a user id".
HelperResult<ServedUser> served_user_from(const std::optional<std::string>& pkexec_uid, std::uint32_t real_uid);

// The ticket's folder is the user's and writable by nobody else. RK-HELPER-DENIED
// "ticket folder belongs to user <n>, not to user <u>" or
// "ticket folder is writable by others than user <u>".
HelperStatus check_ticket_folder(const PinnedFolder& folder, const ServedUser& user);

// The same for the open ticket file: "ticket belongs to user <n>, not to user <u>" or
// "ticket is writable by others than user <u>".
HelperStatus check_ticket(std::intptr_t ticket, const ServedUser& user);

// An existing file target may be written only when it is the user's and carries neither the
// set-user-ID nor the set-group-ID bit: RK-HELPER-DENIED "filetest target is not the user's".
HelperStatus check_target_owner(std::intptr_t target, const ServedUser& user);

// Hands a file the helper has just created to the user. RK-WRITE-IO "create target: " + the
// system's text on failure.
HelperStatus give_to_user(std::intptr_t target, const ServedUser& user);

}  // namespace varnel::helper
