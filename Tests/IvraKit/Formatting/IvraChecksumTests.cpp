/*
 * Checks the SHA-256 of whole files, given by path or by open descriptor, and the quicker
 * fingerprint that hashes only the size and two samples. Whole-file digests are compared with
 * known values and with the system's sha256sum. The fingerprint's byte layout is checked by
 * writing the expected bytes to a second file and hashing that with the function tested before.
 * Files live in a scratch folder made for each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <system_error>

#include "IvraKit/Formatting/IvraChecksum.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using testing::ScratchFolder;

// The digest the system's sha256sum prints, as an independent reference.
std::optional<std::string> referenceSha256(const std::filesystem::path& file) {
    // Error output is discarded. If the tool is missing, fewer than 64 characters arrive and the
    // function returns no value, which makes the caller skip its test.
    const std::string command = "sha256sum '" + file.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return std::nullopt;
    std::array<char, 65> digest{};
    if (std::fread(digest.data(), 1, 64, pipe.get()) != 64) return std::nullopt;
    return std::string(digest.data(), 64);
}

// The same size and seed give the same bytes on each run, so a failure can be repeated.
std::string pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits by definition. The top byte is used below because
        // the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

TEST(IvraChecksum, Sha256OfKnownInputs) {
    ScratchFolder scratch;
    EXPECT_EQ(IvraChecksum::sha256(scratch.write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(IvraChecksum::sha256(scratch.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(IvraChecksum, Sha256EqualsSha256sumForEveryChunkSize) {
    ScratchFolder scratch;
    // The extra 17 bytes leave a partial last read for the chunks of 1 MiB, 4096 and 1000 bytes.
    // The other two sizes equal the file's length and exceed it.
    const auto file = scratch.write("data.bin", pattern(3 * 1024 * 1024 + 17, 7));
    const auto reference = referenceSha256(file);
    if (!reference) GTEST_SKIP() << "sha256sum is not available";
    for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{1000}, std::size_t{3 * 1024 * 1024 + 17},
                              std::size_t{64} << 20})
        EXPECT_EQ(IvraChecksum::sha256(file, chunk), *reference) << chunk;
}

TEST(IvraChecksum, MissingFileThrowsTheOpenError) {
    ScratchFolder scratch;
    try {
        IvraChecksum::sha256(scratch / "absent");
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        // The message has to name the file, not just carry the error code.
        EXPECT_NE(std::string(error.what()).find("absent"), std::string::npos);
    }
    EXPECT_THROW(IvraChecksum::partialFingerprint(scratch / "absent", 16), std::system_error);
    // A folder opens but cannot be read.
    EXPECT_THROW(IvraChecksum::sha256(scratch.path()), std::system_error);
}

TEST(IvraChecksum, Sha256OfAnOpenFileHashesItWholeAndLeavesItsPositionAlone) {
    ScratchFolder scratch;
    const auto file = scratch.write("data.bin", pattern(70'000, 3));
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A hash that began at the current position would miss the first 1000 bytes and differ from
    // the one taken by path.
    ASSERT_EQ(lseek(fd, 1000, SEEK_SET), 1000);
    EXPECT_EQ(IvraChecksum::sha256(fd, 4096), IvraChecksum::sha256(file));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1000);
    close(fd);

    const int folder = open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    try {
        IvraChecksum::sha256(folder);
        // FAIL would return from the test at once and leave the folder's descriptor open;
        // ADD_FAILURE goes on to the close below.
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
    close(folder);
}

TEST(IvraChecksum, FingerprintSeesSizeHeadAndTailOnly) {
    ScratchFolder scratch;
    std::string base = pattern(10'000, 3);
    std::string otherMiddle = base;
    // Samples of 1024 bytes cover offsets 0 to 1023 and 8976 to 9999. Offset 5000 lies in neither,
    // so equal fingerprints do not prove equal contents.
    otherMiddle[5000] ^= 0x5A;
    std::string otherTail = base;
    otherTail[9999] ^= 0x5A;
    const auto a = IvraChecksum::partialFingerprint(scratch.write("a", base), 1024);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(IvraChecksum::partialFingerprint(scratch.write("b", otherMiddle), 1024), a);
    EXPECT_NE(IvraChecksum::partialFingerprint(scratch.write("c", otherTail), 1024), a);
    // One added byte changes the size that is hashed as well as shifting the tail.
    EXPECT_NE(IvraChecksum::partialFingerprint(scratch.write("d", base + '\0'), 1024), a);
}

TEST(IvraChecksum, FingerprintLayoutForShortAndOverlappingFiles) {
    ScratchFolder scratch;
    // Writes the size as eight bytes, lowest first: 10 becomes 0A followed by seven zero bytes.
    const auto sizePrefix = [](std::uint64_t size) {
        std::string bytes(8, '\0');
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(size >> (8 * i));
        return bytes;
    };
    // Short file: size then the file once.
    const std::string shortData = "hello";
    const auto shortReference = scratch.write("short-ref", sizePrefix(5) + shortData);
    EXPECT_EQ(IvraChecksum::partialFingerprint(scratch.write("short", shortData), 8), IvraChecksum::sha256(shortReference));
    // Between one and two samples: head and tail overlap and are both hashed.
    const std::string data = "0123456789";
    // With samples of 6 the head is offsets 0 to 5 and the tail 4 to 9, so "45" is hashed twice
    // and the input is 8 + 6 + 6 = 20 bytes long.
    const auto overlapReference = scratch.write("overlap-ref", sizePrefix(10) + "012345" + "456789");
    EXPECT_EQ(IvraChecksum::partialFingerprint(scratch.write("overlap", data), 6), IvraChecksum::sha256(overlapReference));
}

}  // namespace
}  // namespace ivra
