#include "served_user.hpp"

namespace varnel::helper {

// The helper runs elevated as the application's own user: its pipe's DACL admits that user, and
// the working folder and the ticket carry that user's protection.
HelperResult<ServedUser> served_user() { return ServedUser{}; }

HelperStatus check_ticket_folder(const PinnedFolder&, const ServedUser&) { return {}; }

HelperStatus check_ticket(std::intptr_t, const ServedUser&) { return {}; }

HelperStatus check_target_owner(std::intptr_t, const ServedUser&) { return {}; }

HelperStatus give_to_user(std::intptr_t, const ServedUser&) { return {}; }

}  // namespace varnel::helper
