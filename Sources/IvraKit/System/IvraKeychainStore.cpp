/*
 * Keeps one secret text per service and account pair by passing each call straight to the store it
 * is given. Nothing is cached here, so every load asks the store again. Saving clears the pair
 * before it stores, and loading hands back text only when the bytes pass a UTF-8 check.
 */
#include "IvraKit/System/IvraKeychainStore.hpp"

#include <span>

#include "IvraKit/Foundation/TextEncoding.hpp"

namespace ivra {

void IvraKeychainStore::save(const std::string& secret, const std::string& service, const std::string& account,
                             const std::shared_ptr<platform::SecretStore>& store) {
    // A missing item is normal here, so the outcome of the removal is not looked at.
    store->clear(service, account);
    store->store(service, account,
                 std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
}

std::optional<std::string> IvraKeychainStore::load(const std::string& service, const std::string& account,
                                                   const std::shared_ptr<platform::SecretStore>& store) {
    const auto bytes = store->lookup(service, account);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    // Saving does not check the encoding, so a secret that is not UTF-8 can be stored yet loads as
    // none.
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

void IvraKeychainStore::remove(const std::string& service, const std::string& account,
                               const std::shared_ptr<platform::SecretStore>& store) {
    store->clear(service, account);
}

}  // namespace ivra
