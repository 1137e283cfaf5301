#pragma once
// Short secret texts in the user's keyring (the Secret Service), one item per
// service and account. Calls reach libsecret through `platform::SecretStore`,
// which lives in the PlatformExtras library: a program that uses this store
// links PlatformExtras (lumbra-cli does not).

#include <memory>
#include <optional>
#include <string>

#include "PlatformExtras/SecretStore.hpp"

namespace ivra {

struct IvraKeychainStore {
    IvraKeychainStore() = delete;

    /// Stores the secret's bytes exactly (a NUL or a line break included),
    /// replacing an earlier item of the pair. Throws platform::SecretStoreError
    /// with the keyring's code and message when it cannot be stored; nothing is
    /// ever kept elsewhere instead.
    static void save(const std::string& secret, const std::string& service, const std::string& account,
                     const std::shared_ptr<platform::SecretStore>& store = platform::SecretStore::system());
    /// The stored secret; none when there is none, when the keyring cannot be
    /// asked, or when the stored bytes are not UTF-8 text.
    static std::optional<std::string> load(const std::string& service, const std::string& account,
                                           const std::shared_ptr<platform::SecretStore>& store =
                                               platform::SecretStore::system());
    /// Removes the pair's items; reports nothing.
    static void remove(const std::string& service, const std::string& account,
                       const std::shared_ptr<platform::SecretStore>& store = platform::SecretStore::system());
};

}  // namespace ivra
