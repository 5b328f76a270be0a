/*
 * Keeps one session token per profile in the platform credential store, under the user name
 * "session:" followed by the profile. Every call builds the entry anew. Store and delete ignore
 * what the store reports, and a stored empty token reads as none.
 */
#include "service/session_store.h"

namespace mv::service {

std::optional<platform::CredentialEntry> session_entry(std::string_view profile) {
  auto entry = platform::make_credential_entry(kCredentialService, "session:" + std::string(profile));
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

std::optional<std::string> load_session_token(std::string_view profile) {
  const auto entry = session_entry(profile);
  if (!entry) return std::nullopt;
  auto token = platform::read_credential(*entry);
  if (!token || token->empty()) return std::nullopt;
  return std::move(*token);
}

void store_session_token(std::string_view profile, std::string_view token) {
  if (const auto entry = session_entry(profile)) (void)platform::write_credential(*entry, token);
}

void delete_session_token(std::string_view profile) {
  if (const auto entry = session_entry(profile)) (void)platform::delete_credential(*entry);
}

}  // namespace mv::service
