// Stands in for GetUserNameExW(NameDisplay) and GetUserNameW: the signed-in user's names as a
// greeting or a default profile name uses them. On Linux the passwd entry's full name (the first
// field of its comment) and the login name.
#pragma once

#include <string>

namespace larkmoor::os {

// The user's display name in UTF-8; empty when the system has none.
std::string UserDisplayName();

// The user's account (login) name in UTF-8; empty when it cannot be found.
std::string UserAccountName();

}  // namespace larkmoor::os
