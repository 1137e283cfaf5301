/*
 * Keeps byte secrets under a service and account pair, either in the keyring through libsecret or
 * in a map guarded by a mutex. Each libsecret method opens the service, builds the attribute
 * table, makes one blocking call and releases its references. Only store turns a failure into an
 * exception; lookup and clear discard the error, so a caller of lookup cannot tell a missing item
 * from an unreachable keyring.
 */
#include "PlatformExtras/SecretStore.hpp"

#include <libsecret/secret.h>

namespace platform {

namespace {

// The generic-password item kind. Matching ignores the schema name, so items
// another client stored with the same two attributes (secret-tool) are found.
const SecretSchema genericPasswordSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The table holds bare pointers into the two strings and frees none of them, so both strings must
// outlive this object. Do not build one from temporaries.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes(const std::string& service, const std::string& account) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would release the same table twice.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Takes ownership of the error: its texts are copied into the result before it is freed, so the
// caller must not touch it again. A null error still gives a usable exception with domain
// "libsecret" and code -1.
SecretStoreError errorFrom(GError* error) {
    SecretStoreError result(error ? g_quark_to_string(error->domain) : "libsecret", error ? error->code : -1,
                            error ? error->message : "The Secret Service did not answer.");
    if (error) g_error_free(error);
    return result;
}

/// The Secret Service of the session bus; only D-Bus, never libsecret's file backend.
SecretService* openService(GError** error) {
    // The flag negotiates the transfer session right here, so a failure to do so shows up as a
    // null service. The caller owns the returned reference.
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error);
}

}  // namespace

std::shared_ptr<SecretStore> SecretStore::system() {
    static const std::shared_ptr<SecretStore> shared = std::make_shared<LibsecretStore>();
    return shared;
}

void LibsecretStore::store(const std::string& service, const std::string& account,
                           std::span<const std::uint8_t> secret) {
    GError* error = nullptr;
    SecretService* secrets = openService(&error);
    if (!secrets) throw errorFrom(error);
    Attributes attributes(service, account);
    // The binary call keeps every byte, a NUL included.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = service + " (" + account + ")";
    const gboolean stored = secret_service_store_sync(secrets, &genericPasswordSchema, attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    // Both references are released before the check, because the throw below would skip any
    // cleanup after it.
    secret_value_unref(value);
    g_object_unref(secrets);
    if (!stored) throw errorFrom(error);
}

std::optional<std::vector<std::uint8_t>> LibsecretStore::lookup(const std::string& service,
                                                                const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = openService(&error);
    if (!secrets) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Attributes attributes(service, account);
    SecretValue* value = secret_service_lookup_sync(secrets, &genericPasswordSchema, attributes.table, nullptr, &error);
    g_object_unref(secrets);
    g_clear_error(&error);
    // Null stands for both "no such item" and a failed call; the error was already cleared above.
    if (!value) return std::nullopt;
    gsize length = 0;
    // The bytes belong to the value and may contain NULs, so they are copied by length, and before
    // the value is released.
    const gchar* bytes = secret_value_get(value, &length);
    std::vector<std::uint8_t> result(reinterpret_cast<const std::uint8_t*>(bytes),
                                     reinterpret_cast<const std::uint8_t*>(bytes) + length);
    secret_value_unref(value);
    return result;
}

void LibsecretStore::clear(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = openService(&error);
    if (!secrets) {
        g_clear_error(&error);
        return;
    }
    Attributes attributes(service, account);
    secret_service_clear_sync(secrets, &genericPasswordSchema, attributes.table, nullptr, &error);
    g_object_unref(secrets);
    g_clear_error(&error);
}

void FakeSecretStore::store(const std::string& service, const std::string& account,
                            std::span<const std::uint8_t> secret) {
    if (refusal) throw *refusal;
    std::lock_guard lock(mutex_);
    // Creates the entry or overwrites the old bytes of the same pair.
    items_[{service, account}].assign(secret.begin(), secret.end());
}

std::optional<std::vector<std::uint8_t>> FakeSecretStore::lookup(const std::string& service,
                                                                 const std::string& account) {
    std::lock_guard lock(mutex_);
    if (refusal) return std::nullopt;
    const auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void FakeSecretStore::clear(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    // Erasing an absent pair does nothing, and a set refusal does not stop the removal.
    items_.erase({service, account});
}

}  // namespace platform
