#pragma once
// The desktop's credential store (the Secret Service, through libsecret).
//
// An entry is named by a service and a user; its secret is a text. Each operation
// blocks for one round trip to the store and reports success or a failure.

#include <expected>
#include <string>
#include <string_view>

namespace mv::platform {

enum class CredentialError {
  NoEntry,      // nothing stored under that name
  Invalid,      // a name or secret that the store cannot hold
  Unavailable,  // the store could not be reached or refused the operation
};

struct CredentialEntry {
  std::string service;
  std::string user;
};

// The most UTF-16 code units a stored secret may hold, as on every platform the
// program supports.
inline constexpr std::size_t kMaxSecretUtf16 = 1280;

// Refuses names that are empty or not UTF-8.
std::expected<CredentialEntry, CredentialError> make_credential_entry(std::string_view service, std::string_view user);

std::expected<std::string, CredentialError> read_credential(const CredentialEntry& entry);
// Replaces an older secret of the same entry. A secret that is not UTF-8, holds a NUL
// or is longer than kMaxSecretUtf16 code units is Invalid and changes nothing.
std::expected<void, CredentialError> write_credential(const CredentialEntry& entry, std::string_view secret);
std::expected<void, CredentialError> delete_credential(const CredentialEntry& entry);

}  // namespace mv::platform
