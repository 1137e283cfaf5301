#pragma once
// What a LUKS2 container's plaintext header says about its volume key: the
// cipher of its data segment and the key's length. Read to check a container
// that someone else (the disk daemon) made with its own defaults.

#include <optional>
#include <string>

namespace tessul {

struct LuksVolumeKey {
    std::string cipher;  ///< "aes-xts-plain64"
    int keyBits = 0;     ///< the whole volume key: 512 for AES-256 in XTS mode

    /// The strength of the block cipher's key: XTS splits its key in two halves.
    int cipherKeyBits() const;
};

/// The volume key of the LUKS2 container in the file open on `fd`; nothing
/// when the file does not start with a well-formed LUKS2 header.
std::optional<LuksVolumeKey> readLuks2VolumeKey(int fd);

}  // namespace tessul
