#pragma once
// Streaming SHA-256 over the crypto library (which uses the CPU's SHA
// instructions), with the digest as 64 lower-case hex characters: the one
// digest every file, image, item and report of the system carries.

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace ivra {

class Sha256Stream {
public:
    /// Throws std::runtime_error when the crypto library has no SHA-256.
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const void* data, std::size_t size);
    /// Finishes the digest; call once.
    std::string hexDigest();

private:
    evp_md_ctx_st* context_;
};

}  // namespace ivra
