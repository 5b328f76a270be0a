#pragma once
// The session token kept between runs in the desktop's credential store, one entry
// per profile. Best effort: a store that cannot be reached behaves as an empty one.

#include "platform/credentials.h"

#include <optional>
#include <string>
#include <string_view>

namespace mv::service {

inline constexpr std::string_view kCredentialService = "MarovaneRadio";

// Service "MarovaneRadio", user "session:{profile}"; none when the store refuses the name.
std::optional<platform::CredentialEntry> session_entry(std::string_view profile);

// The stored token; none when there is none, it is empty, or the store fails.
std::optional<std::string> load_session_token(std::string_view profile);

// Writes the token, replacing an older one; every failure is swallowed.
void store_session_token(std::string_view profile, std::string_view token);

// Removes the entry; every failure is swallowed.
void delete_session_token(std::string_view profile);

}  // namespace mv::service
