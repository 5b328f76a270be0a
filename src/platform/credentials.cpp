/*
 * Keeps one text secret per service and user in the desktop's Secret Service through libsecret's
 * blocking calls. Each public operation opens its own service connection. It then either searches
 * items by the two attributes of one shared schema or stores into the default collection, and maps
 * every libsecret error, locked item or locked collection to a CredentialError. The unique_ptr
 * deleters release GLib errors, objects, lists and tables on every early return.
 */
#include "platform/credentials.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

namespace mv::platform {

namespace {

// Built once and shared by searches and stores, so an item written here is found by the same two
// attributes. With no schema flags, libsecret also matches on the schema's name when searching.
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
  // Validating first lets the loop count lead bytes alone. Example: "é" (two bytes) counts 1 unit,
  // and a four-byte character counts 2.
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
  // A NUL would make c_str() cut the name short, so two different names could reach one stored
  // item.
  const auto usable = [](std::string_view s) {
    return !s.empty() && s.find('\0') == std::string_view::npos &&
           g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
  };
  if (!usable(service) || !usable(user)) return std::unexpected(CredentialError::Invalid);
  return CredentialEntry{std::string(service), std::string(user)};
}

// The store never asks the user anything: an operation that would need a prompt
// (creating the default keyring, unlocking it) fails as Unavailable instead of
// waiting for an answer that a radio's UI thread cannot give.

namespace {

template <typename T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct ListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ListPtr = std::unique_ptr<GList, ListDeleter>;

struct HashDeleter {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};

GObjectPtr<SecretService> connect_service() {
  GError* raw = nullptr;
  // On failure the GError is freed and the service dropped, so callers only test for null.
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) service.reset();
  return service;
}

// Every item stored under the entry's name, locked or not; none when the store is
// unreachable.
std::optional<ListPtr> find_items(SecretService* service, const CredentialEntry& entry, SecretSearchFlags flags) {
  std::unique_ptr<GHashTable, HashDeleter> attributes(secret_attributes_build(
      schema(), "service", entry.service.c_str(), "user", entry.user.c_str(), nullptr));
  GError* raw = nullptr;
  // No SECRET_SEARCH_UNLOCK flag is passed, so locked items come back locked instead of raising a
  // prompt. A search that matches nothing gives a null list inside the optional: callers read that
  // as NoEntry, and nullopt as an unreachable store.
  ListPtr items(secret_service_search_sync(service, schema(), attributes.get(), flags, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return std::nullopt;
  return items;
}

}  // namespace

std::expected<std::string, CredentialError> read_credential(const CredentialEntry& entry) {
  const auto service = connect_service();
  if (!service) return std::unexpected(CredentialError::Unavailable);
  auto items = find_items(service.get(), entry, SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return std::unexpected(CredentialError::Unavailable);
  if (!*items) return std::unexpected(CredentialError::NoEntry);
  // Without SECRET_SEARCH_ALL the search returns at most one item, so only the first is read.
  auto* item = static_cast<SecretItem*>((*items)->data);
  if (secret_item_get_locked(item)) return std::unexpected(CredentialError::Unavailable);
  SecretValue* value = secret_item_get_secret(item);
  if (!value) return std::unexpected(CredentialError::Unavailable);
  const gchar* text = secret_value_get_text(value);
  // The text belongs to `value`, so it is copied before the unref. Afterwards `text` is only
  // tested for null, which means the stored value is not text.
  std::string secret = text ? text : "";
  secret_value_unref(value);
  if (!text) return std::unexpected(CredentialError::Unavailable);
  return secret;
}

std::expected<void, CredentialError> write_credential(const CredentialEntry& entry, std::string_view secret) {
  const auto units = utf16_length(secret);
  if (!units || *units > kMaxSecretUtf16 || secret.find('\0') != std::string_view::npos)
    return std::unexpected(CredentialError::Invalid);
  const auto service = connect_service();
  if (!service) return std::unexpected(CredentialError::Unavailable);
  GError* raw = nullptr;
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  ErrorPtr lookup_error(raw);
  // No default keyring (making one asks for a password) or a locked one (unlocking asks too).
  if (lookup_error || !collection || secret_collection_get_locked(collection.get()))
    return std::unexpected(CredentialError::Unavailable);
  // A SecretCollection is a D-Bus proxy, and its object path names the collection to store into:
  // here the default one, already found unlocked.
  const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()));
  const std::string label = entry.user + "." + entry.service;
  // A string_view need not end in a NUL, so the secret is copied for c_str().
  const std::string text(secret);
  // lookup_error owns the earlier GError, and GLib wants the error slot null before the next call.
  raw = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), path, label.c_str(), text.c_str(), nullptr, &raw, "service",
                                                 entry.service.c_str(), "user", entry.user.c_str(), nullptr);
  ErrorPtr error(raw);
  if (!ok || error) return std::unexpected(CredentialError::Unavailable);
  return {};
}

std::expected<void, CredentialError> delete_credential(const CredentialEntry& entry) {
  const auto service = connect_service();
  if (!service) return std::unexpected(CredentialError::Unavailable);
  auto items = find_items(service.get(), entry, SECRET_SEARCH_ALL);
  if (!items) return std::unexpected(CredentialError::Unavailable);
  if (!*items) return std::unexpected(CredentialError::NoEntry);
  // Locked items are skipped, not unlocked, but the others are still deleted; any item left behind
  // makes the result Unavailable. Example: with three matches and one locked, two are deleted and
  // the call fails.
  bool all_gone = true;
  for (GList* l = items->get(); l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      all_gone = false;
      continue;
    }
    GError* raw = nullptr;
    const gboolean deleted = secret_item_delete_sync(item, nullptr, &raw);
    ErrorPtr error(raw);
    if (!deleted || error) all_gone = false;
  }
  if (!all_gone) return std::unexpected(CredentialError::Unavailable);
  return {};
}

}  // namespace mv::platform
