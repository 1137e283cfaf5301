#pragma once
// The user's keyring through the freedesktop Secret Service (libsecret over
// D-Bus). Items are addressed by the attributes "service" and "account" and
// live in the default collection. There is no other route: without a Secret
// Service nothing is stored, neither in a file nor anywhere else.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace platform {

/// A refusal of the keyring: the library's error domain, code and message.
class SecretStoreError : public std::runtime_error {
public:
    SecretStoreError(std::string domain, int code, const std::string& message)
        : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    /// Stores the bytes exactly as given, replacing an item of the same pair.
    /// Throws SecretStoreError.
    virtual void store(const std::string& service, const std::string& account, std::span<const std::uint8_t> secret) = 0;
    /// The stored bytes; none when there is no item or the keyring cannot be asked.
    virtual std::optional<std::vector<std::uint8_t>> lookup(const std::string& service, const std::string& account) = 0;
    /// Removes every item of the pair; failures are not reported.
    virtual void clear(const std::string& service, const std::string& account) = 0;

    /// The session's Secret Service.
    static std::shared_ptr<SecretStore> system();
};

class LibsecretStore final : public SecretStore {
public:
    void store(const std::string& service, const std::string& account, std::span<const std::uint8_t> secret) override;
    std::optional<std::vector<std::uint8_t>> lookup(const std::string& service, const std::string& account) override;
    void clear(const std::string& service, const std::string& account) override;
};

/// A keyring in memory, for tests; `refusal` makes every store fail like a
/// missing Secret Service (and every lookup find nothing).
class FakeSecretStore final : public SecretStore {
public:
    void store(const std::string& service, const std::string& account, std::span<const std::uint8_t> secret) override;
    std::optional<std::vector<std::uint8_t>> lookup(const std::string& service, const std::string& account) override;
    void clear(const std::string& service, const std::string& account) override;

    std::optional<SecretStoreError> refusal;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::uint8_t>> items_;
};

}  // namespace platform
