/*
 * Finds, stores and deletes credentials in the desktop's Secret Service through blocking libsecret
 * calls. Each operation connects first, and when that fails it returns the outcome that
 * open_service() has filled in. All three then build the same attribute table and pass it with
 * kSchema, so that an item stored by one is matched by the others. Services, tables and values are
 * released by their smart pointers, while search lists and errors are freed by hand on each path.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace mirovan {
namespace {

// Items are matched by the two attributes alone, whatever schema name wrote them.
const SecretSchema kSchema = {"com.tovik.mirovan-app.Credential",
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// A SecretValue has its own reference count and is not a GObject, so g_object_unref cannot release
// it.
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Takes the GError's message and frees it.
std::string take_message(GError* error) {
  if (error == nullptr) return "unknown error";
  // The text is copied first because g_error_free also frees the message.
  std::string message = error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  return message;
}

SecretStoreOutcome failure(SecretStoreStatus status, std::string message) {
  SecretStoreOutcome outcome;
  outcome.status = status;
  outcome.message = std::move(message);
  return outcome;
}

// Owns the attribute texts for the life of the table.
struct Attributes {
  // The table keeps bare pointers into the two strings, so an instance must stay where it was
  // built: moving a short string can change the address of its text. The copies also supply the
  // terminating NUL that GLib's string functions need and a string_view does not promise.
  Attributes(const SecretStoreKey& key) : service(key.service), account(key.account) {
    table.reset(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
    g_hash_table_insert(table.get(), const_cast<char*>("account"), account.data());
  }
  std::string service;
  std::string account;
  // Declared after the strings, so it is destroyed before them and never points at freed text.
  AttributesPtr table;
};

// Connects to the service with a session for secret transfer; never prompts.
ServicePtr open_service(SecretStoreOutcome& outcome) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) outcome = failure(SecretStoreStatus::Unavailable, take_message(error));
  // A service that did arrive is used even if an error was set beside it; the error is only freed.
  if (service != nullptr && error != nullptr) g_error_free(error);
  return ServicePtr(service);
}

}  // namespace

SecretStoreOutcome find_secret(const SecretStoreKey& key, SecretPrompt prompt) {
  SecretStoreOutcome outcome;
  ServicePtr service = open_service(outcome);
  if (!service) return outcome;

  Attributes attributes(key);
  // Without this flag the items would come back without their secrets. SECRET_SEARCH_ALL is left
  // out, so at most one match is returned.
  int flags = SECRET_SEARCH_LOAD_SECRETS;
  if (prompt == SecretPrompt::Allowed) flags |= SECRET_SEARCH_UNLOCK;
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service.get(), &kSchema, attributes.table.get(),
                                            static_cast<SecretSearchFlags>(flags), nullptr, &error);
  // The error is tested before the list, because an empty list is null as well and a failed search
  // would otherwise be reported as Missing.
  if (error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return failure(SecretStoreStatus::Failed, take_message(error));
  }
  if (items == nullptr) return failure(SecretStoreStatus::Missing, {});

  SecretItem* item = static_cast<SecretItem*>(items->data);
  // This takes a reference of its own, so the value stays valid after the list and its items are
  // released on the next line.
  ValuePtr value(secret_item_get_secret(item));
  g_list_free_full(items, g_object_unref);
  // A locked item comes back without its secret when unlocking is not allowed (or was refused).
  if (!value) return failure(SecretStoreStatus::Failed, "the item is locked");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The length is passed along because a secret may contain NUL bytes.
  outcome.secret = SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes), length);
  return outcome;
}

SecretStoreOutcome store_secret(const SecretStoreKey& key, std::string_view label, std::string_view secret) {
  SecretStoreOutcome outcome;
  ServicePtr service = open_service(outcome);
  if (!service) return outcome;

  Attributes attributes(key);
  // The explicit size lets the secret be a view without a terminating NUL; libsecret makes its own
  // copy of the bytes.
  ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // c_str() below needs a terminated text, which the view does not guarantee.
  const std::string label_text(label);
  GError* error = nullptr;
  gboolean stored =
      secret_service_store_sync(service.get(), &kSchema, attributes.table.get(), SECRET_COLLECTION_DEFAULT,
                                label_text.c_str(), value.get(), nullptr, &error);
  // Success leaves the outcome at its default status, Ok.
  if (!stored) return failure(SecretStoreStatus::Failed, take_message(error));
  return outcome;
}

SecretStoreOutcome delete_secret(const SecretStoreKey& key) {
  SecretStoreOutcome outcome;
  ServicePtr service = open_service(outcome);
  if (!service) return outcome;

  // Clearing by attributes silently skips locked items, which would report a forgotten secret that
  // is still stored; so every match is found (unlocking may ask the user) and deleted one by one,
  // and an item that stays locked fails the delete.
  Attributes attributes(key);
  GError* error = nullptr;
  // SECRET_SEARCH_ALL returns every match instead of the first one, and the null argument after
  // the flags means that the call cannot be cancelled.
  GList* items = secret_service_search_sync(service.get(), &kSchema, attributes.table.get(),
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                            nullptr, &error);
  if (error != nullptr) {
    g_list_free_full(items, g_object_unref);
    return failure(SecretStoreStatus::Failed, take_message(error));
  }
  if (items == nullptr) return failure(SecretStoreStatus::Missing, {});
  // Stops at the first error, since GLib expects an empty error for each call. With three matches
  // and a failure on the second, the first is already deleted, the third is untouched and the
  // result is Failed.
  for (GList* at = items; at != nullptr && error == nullptr; at = at->next) {
    secret_item_delete_sync(static_cast<SecretItem*>(at->data), nullptr, &error);
  }
  // The list is freed before the error is looked at, so both outcomes release it.
  g_list_free_full(items, g_object_unref);
  if (error != nullptr) return failure(SecretStoreStatus::Failed, take_message(error));
  return outcome;
}

}  // namespace mirovan
