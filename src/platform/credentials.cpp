#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

namespace mv::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"org.marovane.Radio.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// UTF-16 length of valid UTF-8 text, or none when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

struct ErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

}  // namespace

std::expected<CredentialEntry, CredentialError> make_credential_entry(std::string_view service, std::string_view user) {
  const auto usable = [](std::string_view s) {
    return !s.empty() && s.find('\0') == std::string_view::npos &&
           g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
  };
  if (!usable(service) || !usable(user)) return std::unexpected(CredentialError::Invalid);
  return CredentialEntry{std::string(service), std::string(user)};
}

std::expected<std::string, CredentialError> read_credential(const CredentialEntry& entry) {
  GError* raw = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &raw, "service", entry.service.c_str(), "user",
                                              entry.user.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(CredentialError::Unavailable);
  if (!secret) return std::unexpected(CredentialError::NoEntry);
  std::string text(secret);
  secret_password_free(secret);
  return text;
}

std::expected<void, CredentialError> write_credential(const CredentialEntry& entry, std::string_view secret) {
  const auto units = utf16_length(secret);
  if (!units || *units > kMaxSecretUtf16 || secret.find('\0') != std::string_view::npos)
    return std::unexpected(CredentialError::Invalid);
  const std::string label = entry.user + "." + entry.service;
  const std::string text(secret);
  GError* raw = nullptr;
  const gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &raw,
                                 "service", entry.service.c_str(), "user", entry.user.c_str(), nullptr);
  ErrorPtr error(raw);
  if (!ok || error) return std::unexpected(CredentialError::Unavailable);
  return {};
}

std::expected<void, CredentialError> delete_credential(const CredentialEntry& entry) {
  GError* raw = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &raw, "service", entry.service.c_str(), "user",
                                                      entry.user.c_str(), nullptr);
  ErrorPtr error(raw);
  if (error) return std::unexpected(CredentialError::Unavailable);
  if (!removed) return std::unexpected(CredentialError::NoEntry);
  return {};
}

}  // namespace mv::platform
