#include "platform/os/user_names.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace larkmoor::os {

namespace {

// Calls `use` with this user's passwd entry; false when there is none.
template <typename Use>
bool WithPasswd(Use use) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return false;
  }
  use(*found);
  return true;
}

}  // namespace

std::string UserDisplayName() {
  std::string name;
  WithPasswd([&](const passwd& entry) {
    if (!entry.pw_gecos) return;
    name = entry.pw_gecos;
    // The comment field is "full name,room,work phone,home phone,other".
    if (const std::size_t comma = name.find(','); comma != std::string::npos) name.resize(comma);
  });
  return name;
}

std::string UserAccountName() {
  std::string name;
  WithPasswd([&](const passwd& entry) {
    if (entry.pw_name) name = entry.pw_name;
  });
  if (name.empty()) {
    if (const char* login = ::getlogin()) name = login;
  }
  return name;
}

}  // namespace larkmoor::os
