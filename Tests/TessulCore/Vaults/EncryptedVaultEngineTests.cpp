/*
 * Tests the making, attaching, converting and checking of encrypted images along two routes:
 * command-line tools for a privileged caller, and the UDisks2 disk daemon for an ordinary user.
 * Most tests hand the engine a setup whose tools, runners or daemon are recording fakes, then
 * compare the recorded calls, their order and the files left behind. Others parse hand-built LUKS2
 * headers, which also serve as what the fake daemon's format step writes. The last ones use the
 * real cryptsetup and the machine's own daemon, and skip where the machine lacks what they need.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "IvraKit/TestSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Udisks/UdisksClient.hpp"
#include "TessulCore/Disks/DiskOperationError.hpp"
#include "TessulCore/Vaults/EncryptedVaultEngine.hpp"
#include "TessulCore/Vaults/LuksHeader.hpp"

namespace {

using tessul::DiskOperationError;
using tessul::DiskVaultEncryption;
using tessul::DiskVaultSpec;
using tessul::DiskVaultType;
using tessul::EncryptedVaultEngine;

// An inner line break and Turkish letters: bytes a tool must take exactly.
const std::string passphrase = "Gizli parola\nğüşİıç";

// Runs the action and hands back the error text for comparison. A caller that drops the result
// still checks something: a missing exception or another error kind is recorded as a failure here.
// An exception of another type passes through and fails the test in the framework.
std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const DiskOperationError& error) {
        EXPECT_EQ(error.kind(), DiskOperationError::Kind::vaultOperationFailed);
        return error.what();
    }
    ADD_FAILURE() << "no DiskOperationError";
    return {};
}

TEST(DiskVaultSpec, SizesNamesAndDisplayTexts) {
    // The size in GB is clamped to 1 through 4096: 0 becomes 1 and 10000 becomes 4096.
    EXPECT_EQ(DiskVaultSpec("V", "/d", 0, DiskVaultType::udifDMG, DiskVaultEncryption::aes256, false).sizeGB, 1);
    EXPECT_EQ(DiskVaultSpec("V", "/d", 10000, DiskVaultType::udifDMG, DiskVaultEncryption::aes256, false).sizeGB, 4096);
    // The file name and the volume name follow different rules. For the file, the outer white
    // space goes and the slash becomes a dash, giving Tax-2024; the volume keeps the name exactly
    // as typed, unless it is blank as in the next case.
    const DiskVaultSpec tax(" Tax/2024 \n", "/home/me", 8, DiskVaultType::udifDMG, DiskVaultEncryption::aes256, false);
    EXPECT_EQ(tax.outputURL(), std::filesystem::path("/home/me/Tax-2024.dmg"));
    EXPECT_EQ(tax.effectiveVolumeName(), " Tax/2024 \n");
    const DiskVaultSpec blank("   ", "/d", 8, DiskVaultType::sparseBundle, DiskVaultEncryption::aes128, true);
    EXPECT_EQ(blank.outputURL(), std::filesystem::path("/d/IvraVault.sparsebundle"));
    EXPECT_EQ(blank.effectiveVolumeName(), "IvraVault");
    // Colon and slash each become a dash while the dots stay, so a:b/../c turns into the single
    // name a-b-..-c and cannot climb out of the chosen folder.
    EXPECT_EQ(DiskVaultSpec("a:b/../c", "/d", 8, DiskVaultType::udifDMG, DiskVaultEncryption::aes128, true).outputURL(),
              std::filesystem::path("/d/a-b-..-c.dmg"));
    for (const auto type : tessul::allDiskVaultTypes) {
        const std::string name(tessul::displayName(type));
        EXPECT_EQ(name.find("APFS"), std::string::npos);
        EXPECT_EQ(name.find("DMG"), std::string::npos);
        // The raw value has to lead back to the same type, so that a type written as text can be
        // read again.
        EXPECT_EQ(tessul::diskVaultTypeFromRawValue(tessul::rawValue(type)), type);
    }
    EXPECT_EQ(tessul::rawValue(DiskVaultEncryption::aes128), "AES-128");
}

/// A stand-in for cryptsetup that records its arguments and standard input.
class FakeCryptsetup {
public:
    // The script numbers its calls by counting the call files already in the folder, so the first
    // run writes call0 and input0. Its own name and the input files do not start with "call" and
    // are not counted. It reads standard input to the end, and only "open" returns the given exit
    // code; other commands succeed.
    explicit FakeCryptsetup(int openExit = 0) {
        script_ = folder_.file("cryptsetup");
        lumbra::testing::writeFile(script_, "#!/bin/sh\n"
                                            "n=$(ls '" + folder_.path().string() + "' | grep -c '^call')\n"
                                            "printf '%s\\n' \"$@\" > '" + folder_.path().string() + "/call'$n\n"
                                            "cat > '" + folder_.path().string() + "/input'$n\n"
                                            "if [ \"$1\" = open ]; then echo 'Cannot initialize device-mapper.' >&2; exit " +
                                            std::to_string(openExit) + "; fi\n"
                                            "exit 0\n");
        // The script was written as an ordinary file and needs the execute bit before it can be
        // started.
        chmod(script_.c_str(), 0700);
    }
    // Forces the command-line route whoever runs the tests. No real mapping appears after the fake
    // "open", so making the file system is replaced by a program that just succeeds.
    tessul::VaultToolSetup setup() const {
        auto setup = tessul::VaultToolSetup::live();
        setup.privileged = true;
        setup.cryptsetupPath = script_;
        setup.mkfsPath = "/bin/true";
        return setup;
    }
    // Counts upwards from call0 and stops at the first gap, which matches the script's numbering
    // without holes.
    int calls() const {
        int count = 0;
        while (std::filesystem::exists(folder_.path() / ("call" + std::to_string(count)))) ++count;
        return count;
    }
    std::string arguments(int call) const { return lumbra::testing::readFile(folder_.file("call" + std::to_string(call))); }
    std::string input(int call) const { return lumbra::testing::readFile(folder_.file("input" + std::to_string(call))); }

private:
    lumbra::testing::ScratchFolder folder_;
    std::string script_;
};

TEST(EncryptedVault, PasswordTravelsOnStandardInputOnly) {
    // Exit code 1 makes "open" fail after a successful luksFormat. That gives exactly two recorded
    // calls and exercises the removal of a container that was already formatted.
    FakeCryptsetup fake(1);
    lumbra::testing::ScratchFolder folder;
    const EncryptedVaultEngine engine(fake.setup());
    const DiskVaultSpec spec("Vault", folder.path(), 2, DiskVaultType::sparseBundle, DiskVaultEncryption::aes256, false);
    // The message is what the tool wrote to its error output, without the line end that echo
    // added.
    EXPECT_EQ(failureText([&] { engine.createEncryptedVault(spec, passphrase); }), "Cannot initialize device-mapper.");
    ASSERT_EQ(fake.calls(), 2);
    // Arguments are recorded one per line. XTS uses two keys of equal length, so AES-256 needs a
    // 512-bit key, and "--key-file=-" makes cryptsetup read the passphrase from standard input.
    EXPECT_EQ(fake.arguments(0), "luksFormat\n--batch-mode\n--type\nluks2\n--cipher\naes-xts-plain64\n--key-size\n512\n"
                                 "--key-file=-\n" + spec.outputURL().string() + "\n");
    // Only the beginning is compared, since the rest of the arguments is not fixed by this test. A
    // search from the end limited to position 0 matches a prefix and nothing else.
    EXPECT_EQ(fake.arguments(1).rfind("open\n--type\nluks2\n--key-file=-\n", 0), 0u);
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(fake.input(call), passphrase) << "exact bytes, nothing appended";
        // The first word is enough to look for: it would also show a passphrase cut at its line
        // break.
        EXPECT_EQ(fake.arguments(call).find("Gizli"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(spec.outputURL())) << "a failed creation leaves no container behind";
}

TEST(EncryptedVault, ShortPasswordsAndExistingOutputsStartNothing) {
    FakeCryptsetup fake;
    lumbra::testing::ScratchFolder folder;
    // The refusals below are compared with their English wording, so the interface language is
    // fixed for the length of the test.
    ivra::testing::ScopedEnglishInterface english;
    const EncryptedVaultEngine engine(fake.setup());
    const DiskVaultSpec spec("Vault", folder.path(), 1, DiskVaultType::udifDMG, DiskVaultEncryption::aes128, false);
    EXPECT_EQ(failureText([&] { engine.createEncryptedVault(spec, "12345"); }),
              "Vault password must be at least 6 characters.");
    // Five letters that take two bytes each in UTF-8, ten bytes in all. A check on the byte count
    // would let this password through.
    EXPECT_EQ(failureText([&] { engine.createEncryptedVault(spec, "ğüşİı"); }),
              "Vault password must be at least 6 characters.") << "characters, not bytes";
    EXPECT_EQ(fake.calls(), 0);
    EXPECT_FALSE(std::filesystem::exists(spec.outputURL()));

    // The password is now long enough, so the refusal has to come from the file already standing
    // at the output path, and its content must survive.
    lumbra::testing::writeFile(spec.outputURL().string(), "keep me");
    failureText([&] { engine.createEncryptedVault(spec, "      "); });
    EXPECT_EQ(lumbra::testing::readFile(spec.outputURL().string()), "keep me");
    const DiskVaultSpec linked("Link", folder.path(), 1, DiskVaultType::udifDMG, DiskVaultEncryption::aes128, false);
    lumbra::testing::writeFile(folder.file("target"), "target");
    // The output path is now a symbolic link to an existing file. Creation must neither follow it
    // nor overwrite what it points to.
    std::filesystem::create_symlink(folder.file("target"), linked.outputURL());
    failureText([&] { engine.createEncryptedVault(linked, "      "); });
    EXPECT_EQ(lumbra::testing::readFile(folder.file("target")), "target");
    EXPECT_EQ(fake.calls(), 0);

    const DiskVaultSpec blanks("Blanks", folder.path(), 1, DiskVaultType::udifDMG, DiskVaultEncryption::aes128, false);
    // A complete run makes three calls: 0 is luksFormat, 1 is open and 2 is close. The blanks must
    // arrive untrimmed, although a blank volume name is replaced.
    EXPECT_EQ(engine.createEncryptedVault(blanks, "      "), blanks.outputURL()) << "six blanks are a password";
    EXPECT_EQ(fake.input(0), "      ");
    // AES-128 in XTS needs two 128-bit keys, hence 256.
    EXPECT_NE(fake.arguments(0).find("--key-size\n256\n"), std::string::npos);
    EXPECT_NE(fake.arguments(2), "") << "the mapping is closed again";
    EXPECT_EQ(fake.arguments(2).rfind("close\n", 0), 0u);
}

TEST(EncryptedVault, ConversionsCopiesAndRefusals) {
    lumbra::testing::ScratchFolder folder;
    const EncryptedVaultEngine engine(tessul::VaultToolSetup::live());
    const std::string source = folder.file("source.img");
    // Three MiB of zeros with 1000 letters at each end. The long middle gives a sparse copy
    // something to leave out, and the letters at the end show that it still writes the tail and
    // keeps the full length.
    std::string bytes(3 << 20, '\0');
    std::fill(bytes.begin(), bytes.begin() + 1000, 'A');
    std::fill(bytes.end() - 1000, bytes.end(), 'Z');
    lumbra::testing::writeFile(source, bytes);

    EXPECT_EQ(engine.convertImage(source, folder.file("full.img"), "UDRW"), folder.file("full.img"));
    EXPECT_EQ(engine.convertImage(source, folder.file("sparse.img"), "UDSP"), folder.file("sparse.img"));
    EXPECT_EQ(lumbra::testing::readFile(folder.file("full.img")), bytes);
    EXPECT_EQ(lumbra::testing::readFile(folder.file("sparse.img")), bytes);
    struct stat full {}, sparse {};
    stat(folder.file("full.img").c_str(), &full);
    stat(folder.file("sparse.img").c_str(), &sparse);
    // Both copies read back the same, so only the allocated blocks tell them apart: the zeros
    // occupy room in the full copy and are left as a hole in the sparse one.
    EXPECT_LT(sparse.st_blocks, full.st_blocks);

    // An existing target is refused rather than replaced, and its old content is the proof.
    lumbra::testing::writeFile(folder.file("taken.img"), "taken");
    failureText([&] { engine.convertImage(source, folder.file("taken.img"), "UDRW"); });
    EXPECT_EQ(lumbra::testing::readFile(folder.file("taken.img")), "taken");
    // The format is repeated in the message exactly as given, lower case included, and the refusal
    // must leave no output file.
    for (const char* format : {"UDZO", "UDTO", "udzo", "UDIF"}) {
        EXPECT_EQ(failureText([&] { engine.convertImage(source, folder.file("out.img"), format); }),
                  std::string("Unsupported hdiutil format: ") + format);
        EXPECT_FALSE(std::filesystem::exists(folder.file("out.img")));
    }
    // Compacting this raw image has to fail too; the helper checks the error kind and the text is
    // left open.
    failureText([&] { engine.compactSparseImage(source); });
}

TEST(EncryptedVault, AttachOpensWithThePasswordOrLoopsAPlainImage) {
    lumbra::testing::ScratchFolder folder;
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> inputs;
    // The runner reads this variable by reference at each call, so changing it further down also
    // affects the engine that is already built.
    int mountExit = 0;
    tessul::VaultToolSetup setup;
    setup.privileged = true;
    setup.mountRoot = folder.path();
    // The lambdas refer to the local lists and to this local setup, which therefore have to
    // outlive the engine. They are declared before it and so are destroyed after it.
    setup.runner = [&](const std::string& executable, const std::vector<std::string>& arguments) {
        calls.push_back(arguments);
        // The program goes in front, so index 0 of a recorded call is the executable and index 1
        // its first argument.
        calls.back().insert(calls.back().begin(), executable);
        // The answer ends in a line break, as losetup prints it. The mount call checked later must
        // carry "/dev/loop7" without it.
        if (executable == setup.losetupPath) return platform::CommandResult{0, "/dev/loop7\n", ""};
        if (executable == setup.mountPath) return platform::CommandResult{mountExit, "", mountExit ? "mount: wrong fs type" : ""};
        return platform::CommandResult{};
    };
    setup.inputRunner = [&](const std::string& executable, const std::vector<std::string>& arguments,
                            std::string_view input) {
        calls.push_back(arguments);
        calls.back().insert(calls.back().begin(), executable);
        inputs.emplace_back(input);
        return platform::CommandResult{};
    };
    const EncryptedVaultEngine engine(setup);

    const std::string attached = engine.attachImage("/v/a.dmg", passphrase);
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].size(), 5u);
    EXPECT_EQ(calls[0][1], "open");
    EXPECT_EQ(calls[0][2], "--key-file=-");
    EXPECT_EQ(calls[0][3], "/v/a.dmg");
    // The engine picks the mapping name itself, so the test takes it from the recorded call and
    // expects the same name for the device node and for the folder under the mount root.
    const std::string mapping = calls[0][4];
    EXPECT_EQ(inputs, std::vector<std::string>{passphrase});
    EXPECT_EQ(calls[1], (std::vector<std::string>{setup.mountPath, "--", "/dev/mapper/" + mapping,
                                                  (folder.path() / mapping).string()}));
    // The result is the device, a tab, the mount point and a line break; the live test at the end
    // takes this form apart again.
    EXPECT_EQ(attached, "/dev/mapper/" + mapping + "\t" + (folder.path() / mapping).string() + "\n");

    calls.clear();
    // An empty password selects the loop device route, whatever the image contains. The input list
    // was not cleared with the calls, so its single entry is still the passphrase from the first
    // attach.
    engine.attachImage("/v/plain.img", std::string());
    EXPECT_EQ(calls[0], (std::vector<std::string>{setup.losetupPath, "--find", "--show", "/v/plain.img"}));
    EXPECT_EQ(calls[1][2], "/dev/loop7");
    EXPECT_EQ(inputs.size(), 1u) << "no password, nothing written to any input";

    calls.clear();
    mountExit = 32;
    EXPECT_EQ(failureText([&] { engine.attachImage("/v/a.dmg", passphrase); }), "mount: wrong fs type");
    // Open, the failed mount, then close. The error reported is the one from mount, not the
    // outcome of the clean-up.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2][1], "close") << "a mapping that could not be mounted is closed again";
}

/// The start of a LUKS2 container: the binary header (magic, version 2, header
/// size) and the JSON area after it, zero-padded.
std::string luks2Header(const std::string& json, std::uint64_t headerBytes = 16384) {
    // At least 8192 bytes, because the JSON text starts at offset 4096. The replace at the end
    // overwrites zeros in place, so the length stays the same as long as the JSON fits behind that
    // offset.
    std::string bytes(std::max<std::uint64_t>(headerBytes, 8192), '\0');
    const unsigned char magic[] = {'L', 'U', 'K', 'S', 0xBA, 0xBE, 0, 2};
    std::memcpy(bytes.data(), magic, sizeof magic);
    // The header size is stored in eight bytes from offset 8, most significant first. For 16384,
    // which is 0x4000, the byte at offset 14 becomes 0x40 and the other seven stay zero.
    for (int index = 0; index < 8; ++index) bytes[8 + index] = static_cast<char>((headerBytes >> (56 - 8 * index)) & 0xFF);
    bytes.replace(4096, json.size(), json);
    return bytes;
}

// The key size counts bytes, so "64" means 512 bits. It is pasted into the JSON without quotes of
// its own, which lets a caller pass a quoted value and get a string where a number belongs.
std::string luks2Json(const std::string& cipher, const std::string& keyBytes) {
    return R"({"keyslots":{"0":{"type":"luks2","key_size":)" + keyBytes +
           R"(}},"segments":{"0":{"type":"crypt","offset":"16777216","encryption":")" + cipher + R"("}}})";
}

std::optional<tessul::LuksVolumeKey> volumeKeyOf(const std::string& bytes) {
    lumbra::testing::ScratchFolder folder;
    lumbra::testing::writeFile(folder.file("header"), bytes);
    // The reader works on a descriptor, so the bytes have to go through a real file. It does not
    // take over the descriptor, which is closed here afterwards.
    const int fd = open(folder.file("header").c_str(), O_RDONLY | O_CLOEXEC);
    auto key = tessul::readLuks2VolumeKey(fd);
    close(fd);
    return key;
}

TEST(LuksHeader, ReadsTheVolumeKeyOrNothing) {
    const auto xts512 = luks2Json("aes-xts-plain64", "64");
    // Whole key and cipher key differ only in XTS, which splits the key in two: 64 bytes are 512
    // bits, or 256 for each half, while 32 bytes in CBC are one 256-bit key. Setting byte 12 to 1
    // adds 1 << 24 to the stored header size, that is 16 MiB and past the 4 MiB limit. The copy
    // cut at 9000 bytes still announces 16384, so its header cannot be read in full.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::pair<std::string, int>> expected;  // cipher, whole key bits
        int cipherKeyBits;
    } cases[] = {
        {"AES-256 in XTS", luks2Header(xts512), std::pair<std::string, int>{"aes-xts-plain64", 512}, 256},
        {"AES-128 in XTS", luks2Header(luks2Json("aes-xts-plain64", "32")), std::pair<std::string, int>{"aes-xts-plain64", 256}, 128},
        {"AES-256 in CBC", luks2Header(luks2Json("aes-cbc-essiv:sha256", "32")), std::pair<std::string, int>{"aes-cbc-essiv:sha256", 256}, 256},
        {"larger header", luks2Header(xts512, 65536), std::pair<std::string, int>{"aes-xts-plain64", 512}, 256},
        {"version 1", [&] { auto bytes = luks2Header(xts512); bytes[7] = 1; return bytes; }(), std::nullopt, 0},
        {"other magic", [&] { auto bytes = luks2Header(xts512); bytes[0] = 'X'; return bytes; }(), std::nullopt, 0},
        {"header size beyond 4 MiB", [&] { auto bytes = luks2Header(xts512); bytes[12] = 1; return bytes; }(), std::nullopt, 0},
        {"header longer than the file", luks2Header(xts512).substr(0, 9000), std::nullopt, 0},
        {"broken JSON", luks2Header(xts512.substr(0, 40)), std::nullopt, 0},
        {"key size as text", luks2Header(luks2Json("aes-xts-plain64", "\"64\"")), std::nullopt, 0},
        {"no keyslot", luks2Header(R"({"keyslots":{},"segments":{"0":{"encryption":"aes-xts-plain64"}}})"), std::nullopt, 0},
        {"zeros", std::string(1 << 16, '\0'), std::nullopt, 0},
        {"short file", "LUKS", std::nullopt, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto key = volumeKeyOf(testCase.bytes);
        // Both sides have to agree on whether there is a key before either is read. After this
        // line an empty result means that nothing was expected, so the case is finished.
        ASSERT_EQ(key.has_value(), testCase.expected.has_value());
        if (!key) continue;
        EXPECT_EQ(key->cipher, testCase.expected->first);
        EXPECT_EQ(key->keyBits, testCase.expected->second);
        EXPECT_EQ(key->cipherKeyBits(), testCase.cipherKeyBits);
    }
}

/// An ordinary user's engine: every privileged step goes to the fake daemon,
/// whose format leaves the header of an AES-256 container unless told otherwise.
struct DiskDaemonRoute {
    // Declared before the engine on purpose: members are initialised in order, and the engine's
    // setup copies this pointer. The tests use the same pointer to plan failures and read the
    // recorded calls.
    std::shared_ptr<platform::FakeUdisksClient> daemon = [] {
        auto fake = std::make_shared<platform::FakeUdisksClient>();
        fake->onFormat([](int fd) { writeHeader(fd, luks2Header(luks2Json("aes-xts-plain64", "64"))); });
        return fake;
    }();
    // The function returns nothing because ASSERT_EQ needs a void function to leave. Writing at
    // offset 0 with pwrite does not move the file position and leaves the rest of the image as it
    // is.
    static void writeHeader(int fd, const std::string& bytes) {
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    EncryptedVaultEngine engine{[this] {
        tessul::VaultToolSetup setup;
        setup.privileged = false;
        // No command may start on this route. If one does, the test fails with the program's name,
        // and exit code 1 keeps the engine from going on as if the tool had worked.
        setup.runner = [](const std::string& executable, const std::vector<std::string>&) -> platform::CommandResult {
            ADD_FAILURE() << executable << " started on the disk daemon's route";
            return {1, "", ""};
        };
        setup.inputRunner = [](const std::string& executable, const std::vector<std::string>&,
                               std::string_view) -> platform::CommandResult {
            ADD_FAILURE() << executable << " started on the disk daemon's route";
            return {1, "", ""};
        };
        // Hands out the shared fake, so the engine and the test look at the same list of calls.
        setup.connectDiskDaemon = [daemon = daemon] { return daemon; };
        return setup;
    }()};
};

TEST(EncryptedVaultThroughDiskDaemon, CreatesThroughLoopFormatLockAndDetach) {
    DiskDaemonRoute route;
    lumbra::testing::ScratchFolder folder;
    const DiskVaultSpec spec("A rather long volume name", folder.path(), 3, DiskVaultType::sparseBundle,
                             DiskVaultEncryption::aes256, false);
    ASSERT_EQ(route.engine.createEncryptedVault(spec, passphrase), spec.outputURL());

    ASSERT_EQ(route.daemon->methods(), (std::vector<std::string>{"loopSetup", "format", "lock", "deleteLoop"}))
        << "the daemon leaves a new container unlocked: it is locked before the loop device goes";
    const auto calls = route.daemon->calls();
    struct stat info {};
    ASSERT_EQ(stat(spec.outputURL().c_str(), &info), 0);
    // Inode and device number together identify a file, so they prove that the descriptor passed
    // to the daemon belongs to the container now at the output path, not to a temporary copy.
    EXPECT_EQ(calls[0].fileInode, info.st_ino) << "the loop device is set up on the new container";
    EXPECT_EQ(calls[0].fileDevice, info.st_dev);
    EXPECT_TRUE(calls[0].fdReadWrite) << "a loop device reads its file through the descriptor";
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"read-write"});
    const std::string loop = platform::FakeUdisksClient::loopObject;
    EXPECT_EQ(calls[1].object, loop);
    // The label is cut to "A rather long vo", the first 16 bytes of the name. The passphrase
    // travels as an argument of the daemon's method, unchanged, line break included.
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"ext4", "A rather long vo", passphrase}))
        << "ext4 labels hold 16 bytes";
    EXPECT_EQ(calls[2].object, loop);
    EXPECT_EQ(calls[3].object, loop);
    // Three GB in the spec means 3 << 30 bytes, or 3221225472.
    EXPECT_EQ(info.st_size, 3LL << 30);
    // Blocks are counted in units of 512 bytes, so fewer than 64 is under 32 KiB. That leaves room
    // for the 16 KiB header the fake writes, but not for an image filled in advance.
    EXPECT_LT(info.st_blocks, 64) << "a sparse container";
    // Only the owner may read or write the container.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(EncryptedVaultThroughDiskDaemon, EachFailingStepLeavesNoFileAndTakesDownWhatWasSetUp) {
    // A refused loop device leaves nothing to undo. From format on, both lock and deleteLoop are
    // expected, even when format itself failed. A failing lock is not repeated and does not keep
    // the loop device from being deleted.
    const struct {
        const char* failing;
        std::vector<std::string> expectedCalls;
    } cases[] = {
        {"loopSetup", {"loopSetup"}},
        {"format", {"loopSetup", "format", "lock", "deleteLoop"}},
        {"lock", {"loopSetup", "format", "lock", "deleteLoop"}},
        {"deleteLoop", {"loopSetup", "format", "lock", "deleteLoop"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.failing);
        for (const auto type : tessul::allDiskVaultTypes) {
            // A new fake and a new folder for each type, since recorded calls and planned failures
            // would otherwise carry over to the next round.
            DiskDaemonRoute route;
            lumbra::testing::ScratchFolder folder;
            const std::string error = std::string("Error from the daemon at ") + testCase.failing;
            route.daemon->failMethod(testCase.failing, error);
            const DiskVaultSpec spec("Vault", folder.path(), 1, type, DiskVaultEncryption::aes256, false);
            // The message has to be that of the step that failed first, with nothing from the
            // clean-up put in its place.
            EXPECT_EQ(failureText([&] { route.engine.createEncryptedVault(spec, passphrase); }), error);
            EXPECT_EQ(route.daemon->methods(), testCase.expectedCalls);
            EXPECT_FALSE(std::filesystem::exists(spec.outputURL())) << "no container left behind";
        }
    }
}

TEST(EncryptedVaultThroughDiskDaemon, AContainerWeakerThanAskedForIsRefused) {
    ivra::testing::ScopedEnglishInterface english;
    // The strength is judged from the header left in the image, not from what was requested. A
    // stronger AES key is accepted, and a cipher other than AES is refused even with a 512-bit
    // key. The messages give the whole key length, so AES-128 in XTS appears there as 256-bit.
    const struct {
        const char* name;
        std::string header;
        DiskVaultEncryption asked;
        std::string refusal;  // empty: accepted
    } cases[] = {
        {"AES-256 as asked", luks2Header(luks2Json("aes-xts-plain64", "64")), DiskVaultEncryption::aes256, ""},
        {"AES-256 for AES-128", luks2Header(luks2Json("aes-xts-plain64", "64")), DiskVaultEncryption::aes128, ""},
        {"AES-128 as asked", luks2Header(luks2Json("aes-xts-plain64", "32")), DiskVaultEncryption::aes128, ""},
        {"AES-128 for AES-256", luks2Header(luks2Json("aes-xts-plain64", "32")), DiskVaultEncryption::aes256,
         "The disk service made a weaker container (aes-xts-plain64, 256-bit key) than the AES-256 asked for."},
        {"not AES", luks2Header(luks2Json("serpent-xts-plain64", "64")), DiskVaultEncryption::aes128,
         "The disk service made a weaker container (serpent-xts-plain64, 512-bit key) than the AES-128 asked for."},
        {"no container", "", DiskVaultEncryption::aes128, "The disk service left no LUKS2 container in the image."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DiskDaemonRoute route;
        route.daemon->onFormat([&](int fd) {
            // With an empty header nothing is written, and the image keeps its zeros although the
            // format step reported success.
            if (!testCase.header.empty()) DiskDaemonRoute::writeHeader(fd, testCase.header);
        });
        lumbra::testing::ScratchFolder folder;
        const DiskVaultSpec spec("Vault", folder.path(), 1, DiskVaultType::sparseBundle, testCase.asked, false);
        if (testCase.refusal.empty()) {
            EXPECT_EQ(route.engine.createEncryptedVault(spec, passphrase), spec.outputURL());
            continue;
        }
        EXPECT_EQ(failureText([&] { route.engine.createEncryptedVault(spec, passphrase); }), testCase.refusal);
        // The refusal comes after formatting, so the usual lock and deletion of the loop device
        // still have to happen before the file is removed.
        EXPECT_EQ(route.daemon->methods(), (std::vector<std::string>{"loopSetup", "format", "lock", "deleteLoop"}));
        EXPECT_FALSE(std::filesystem::exists(spec.outputURL()));
    }
}

TEST(EncryptedVaultThroughDiskDaemon, WithoutTheDaemonNothingIsCreated) {
    lumbra::testing::ScratchFolder folder;
    ivra::testing::ScopedEnglishInterface english;
    tessul::VaultToolSetup setup;
    // A null pointer is how the connection step reports that there is no daemon. The engine has to
    // turn it into an error instead of calling through it.
    setup.connectDiskDaemon = [] { return std::shared_ptr<platform::UdisksClient>(); };
    const EncryptedVaultEngine engine(setup);
    const DiskVaultSpec spec("Vault", folder.path(), 1, DiskVaultType::sparseBundle, DiskVaultEncryption::aes256, false);
    EXPECT_EQ(failureText([&] { engine.createEncryptedVault(spec, passphrase); }),
              "Encrypted images need root or the UDisks2 disk service on the system bus.");
    EXPECT_FALSE(std::filesystem::exists(spec.outputURL()));
    // Attaching has to fail with the same error kind. The image does not exist either, so the
    // wording is not compared.
    failureText([&] { engine.attachImage(spec.outputURL(), passphrase); });
}

TEST(EncryptedVaultThroughDiskDaemon, AttachUnlocksMountsAndUndoesAFailedStep) {
    const std::string loop = platform::FakeUdisksClient::loopObject;
    const std::string cleartext = platform::FakeUdisksClient::cleartextObject;
    // The clean-up depends on how far the attach got. A wrong passphrase unlocked nothing, so only
    // the loop device is deleted; once unlocked, the container is locked first. Both clean-up
    // calls go to the loop object, while a successful mount goes to the cleartext object, or to
    // the loop object for a plain image. The refused loopSetup was called on no object, hence the
    // empty name.
    const struct {
        const char* name;
        std::string password;
        const char* failing;
        std::vector<std::string> expectedCalls;
        std::string lastObject;
    } cases[] = {
        {"encrypted", passphrase, "", {"loopSetup", "unlock", "deviceFile", "mount"}, cleartext},
        {"plain", "", "", {"loopSetup", "deviceFile", "mount"}, loop},
        {"loop refused", passphrase, "loopSetup", {"loopSetup"}, ""},
        {"wrong passphrase", passphrase, "unlock", {"loopSetup", "unlock", "deleteLoop"}, loop},
        {"device unknown", passphrase, "deviceFile", {"loopSetup", "unlock", "deviceFile", "lock", "deleteLoop"}, loop},
        {"mount refused", passphrase, "mount", {"loopSetup", "unlock", "deviceFile", "mount", "lock", "deleteLoop"}, loop},
        {"plain mount refused", "", "mount", {"loopSetup", "deviceFile", "mount", "deleteLoop"}, loop},
    };
    lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("vault.dmg");
    // The content is irrelevant, because the fake decides each answer and the password alone
    // selects the encrypted or the plain route. The file only has to exist so that it can be
    // opened.
    lumbra::testing::writeFile(image, std::string(4096, '\0'));
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DiskDaemonRoute route;
        const std::string error = "Error from the daemon";
        if (*testCase.failing) route.daemon->failMethod(testCase.failing, error);
        if (*testCase.failing) {
            EXPECT_EQ(failureText([&] { route.engine.attachImage(image, testCase.password); }), error);
        } else {
            // The fake reports a different device for the unlocked container than for the loop
            // device, so the result also shows which of the two was mounted.
            const std::string device = testCase.password.empty() ? "/dev/loop7" : "/dev/dm-3";
            EXPECT_EQ(route.engine.attachImage(image, testCase.password),
                      device + "\t" + platform::FakeUdisksClient::mountPoint + "\n");
        }
        const auto calls = route.daemon->calls();
        EXPECT_EQ(route.daemon->methods(), testCase.expectedCalls);
        ASSERT_FALSE(calls.empty());
        EXPECT_TRUE(calls[0].fdReadWrite);
        EXPECT_EQ(calls.back().object, testCase.lastObject);
        for (const auto& call : calls) {
            if (call.method == "unlock") {
                // The passphrase must reach the daemon whole, with its line break and its Turkish
                // letters.
                EXPECT_EQ(call.arguments, std::vector<std::string>{passphrase});
            }
        }
    }
    DiskDaemonRoute route;
    // The image is opened before the daemon is asked for anything, so a missing file ends the
    // attach without a loop device to take down.
    EXPECT_NE(failureText([&] { route.engine.attachImage(folder.file("missing.dmg"), passphrase); }), "");
    EXPECT_TRUE(route.daemon->calls().empty()) << "an image that cannot be opened reaches no daemon";
}

TEST(EncryptedVault, FixedSizeImagesNeedTheRoomFirst) {
    if (geteuid() != 0) GTEST_SKIP() << "a small tmpfs to fill needs root";
    lumbra::testing::ScratchFolder folder;
    const auto small = folder.path() / "small";
    std::filesystem::create_directory(small);
    ASSERT_EQ(lumbra::testing::runProgram({"mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", small.string()}).exitCode, 0);
    // Unmounts however the test ends. It is declared after the scratch folder and so runs before
    // that folder goes, when the small file system must no longer be mounted inside it. If
    // mounting failed, the assertion above has already left the test and there is nothing to
    // unmount.
    struct Unmount {
        std::string path;
        ~Unmount() { lumbra::testing::runProgram({"umount", path}); }
    } unmount{small.string()};
    // Both routes need the check for room before their first outside step, so each round expects
    // no cryptsetup call and no daemon call.
    for (const bool privileged : {true, false}) {
        SCOPED_TRACE(privileged ? "root" : "disk daemon");
        FakeCryptsetup fake;
        DiskDaemonRoute route;
        auto setup = fake.setup();
        setup.privileged = privileged;
        setup.connectDiskDaemon = [daemon = route.daemon] { return daemon; };
        const EncryptedVaultEngine engine(setup);
        const DiskVaultSpec fixed("Fixed", small, 1, DiskVaultType::udifDMG, DiskVaultEncryption::aes256, false);
        // The shared helper insists on the general vault error, while this case has an error kind
        // of its own, so the exception is caught here.
        try {
            engine.createEncryptedVault(fixed, passphrase);
            ADD_FAILURE() << "a 1 GiB image was made in 8 MiB";
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.kind(), DiskOperationError::Kind::insufficientDiskSpace) << error.what();
        }
        EXPECT_FALSE(std::filesystem::exists(fixed.outputURL()));
        EXPECT_EQ(fake.calls(), 0);
        EXPECT_TRUE(route.daemon->calls().empty());

        // A sparse image takes its room as files arrive.
        const DiskVaultSpec sparse("Sparse", small, 1, DiskVaultType::sparseBundle, DiskVaultEncryption::aes256, false);
        // The same 1 GiB now fits into 8 MiB, because the file only has that length and takes up
        // blocks just where something is written.
        EXPECT_EQ(engine.createEncryptedVault(sparse, passphrase), sparse.outputURL());
        // The next round uses the same name and would be refused because the file exists.
        std::filesystem::remove(sparse.outputURL());
    }
}

/// The kernel's device-mapper (a /dev/mapper/control node alone proves nothing).
bool haveDeviceMapper() {
    // The kernel lists its registered misc drivers in /proc/misc, so the name appears there only
    // while the driver is present.
    return lumbra::testing::readFile("/proc/misc").find("device-mapper") != std::string::npos;
}

class RealCryptsetup : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here also keeps the test body from running, so no test meets the engine pointer
        // while it is still null.
        if (!lumbra::testing::haveProgram("cryptsetup")) GTEST_SKIP() << "cryptsetup is not installed";
        setup = tessul::VaultToolSetup::live();
        setup.privileged = true;
        // A cheap Argon2id keeps the test fast. (Not PBKDF2: its HMAC pads the
        // key with zero bytes, so it cannot tell a passphrase from one with a
        // NUL appended.)
        setup.keyDerivationArguments = {"--pbkdf", "argon2id", "--pbkdf-force-iterations", "4",
                                        "--pbkdf-memory", "32", "--pbkdf-parallel", "1"};
        // Built from the setup as it stands at this point. A test that changes the setup later
        // makes a new engine from it.
        engine = std::make_unique<EncryptedVaultEngine>(setup);
    }
    /// Opening a container needs root and device-mapper.
    static bool canOpenContainers() { return geteuid() == 0 && haveDeviceMapper(); }
    bool accepts(const std::string& container, const std::string& key) const {
        const std::string keyFile = folder.file("key");
        lumbra::testing::writeFile(keyFile, key);
        // With --test-passphrase the key is only tried against the header and no mapping is made,
        // so this also works where containers cannot be opened. A key file counts to its last
        // byte, line breaks included, which is what makes it fit for exact comparisons.
        return lumbra::testing::runProgram(
                   {"cryptsetup", "open", "--test-passphrase", "--key-file", keyFile, container})
                   .exitCode == 0;
    }

    lumbra::testing::ScratchFolder folder;
    tessul::VaultToolSetup setup;
    std::unique_ptr<EncryptedVaultEngine> engine;
};

TEST_F(RealCryptsetup, ContainersAreLuks2WithTheExactPassphrase) {
    if (!canOpenContainers()) {
        // The container cannot be opened here: a stand-in answers "open" and
        // "close", and the real cryptsetup makes and checks the LUKS2 header.
        const std::string wrapper = folder.file("cryptsetup-without-mapper");
        lumbra::testing::writeFile(wrapper, "#!/bin/sh\ncase \"$1\" in open|close) cat > /dev/null; exit 0;; esac\n"
                                            "exec " + setup.cryptsetupPath + " \"$@\"\n");
        chmod(wrapper.c_str(), 0700);
        setup.cryptsetupPath = wrapper;
        setup.mkfsPath = "/bin/true";
        engine = std::make_unique<EncryptedVaultEngine>(setup);
    }
    for (const auto encryption : tessul::allDiskVaultEncryptions) {
        const DiskVaultSpec spec(std::string("Vault ") + std::string(tessul::rawValue(encryption)), folder.path(), 1,
                                 DiskVaultType::sparseBundle, encryption, false);
        const std::string container = spec.outputURL().string();
        EXPECT_EQ(engine->createEncryptedVault(spec, passphrase), spec.outputURL());
        // Opens the container independently of the engine and checks the ext4 inside. With -n,
        // fsck changes nothing, and the mapping is closed again before the next container uses the
        // same name.
        if (canOpenContainers() && lumbra::testing::haveProgram("fsck.ext4")) {
            const std::string keyFile = folder.file("key");
            lumbra::testing::writeFile(keyFile, passphrase);
            ASSERT_EQ(lumbra::testing::runProgram({"cryptsetup", "open", "--key-file", keyFile, container, "lumbra-test-fsck"}).exitCode, 0);
            EXPECT_EQ(lumbra::testing::runProgram({"fsck.ext4", "-n", "/dev/mapper/lumbra-test-fsck"}).exitCode, 0);
            lumbra::testing::runProgram({"cryptsetup", "close", "lumbra-test-fsck"});
        }
        EXPECT_EQ(lumbra::testing::runProgram({"cryptsetup", "isLuks", container}).exitCode, 0);
        const int fd = open(container.c_str(), O_RDONLY | O_CLOEXEC);
        const auto key = tessul::readLuks2VolumeKey(fd);
        close(fd);
        ASSERT_TRUE(key.has_value()) << "the header cryptsetup wrote is read";
        EXPECT_EQ(key->cipher, "aes-xts-plain64");
        // The reader gives the strength of the cipher itself, 256 or 128, while the dump below
        // shows the whole XTS key, 512 or 256 bits.
        EXPECT_EQ(key->cipherKeyBits(), encryption == DiskVaultEncryption::aes256 ? 256 : 128);
        const std::string dump = engine->verifyImage(container);
        EXPECT_NE(dump.find("Version:       \t2"), std::string::npos) << dump;
        EXPECT_NE(dump.find("cipher: aes-xts-plain64"), std::string::npos);
        const std::string keyBits = encryption == DiskVaultEncryption::aes256 ? "512 bits" : "256 bits";
        EXPECT_NE(dump.find("Key:        " + keyBits), std::string::npos) << dump;
        EXPECT_TRUE(accepts(container, passphrase));
        // One added byte at the end, a line break here and a NUL on the next line, must make the
        // key fail. Otherwise the engine would have sent such a byte along when it formatted the
        // container.
        EXPECT_FALSE(accepts(container, passphrase + "\n"));
        EXPECT_FALSE(accepts(container, passphrase + std::string(1, '\0')));
    }
    // Marks the run as partial, not as passed. Failures recorded above still count, because a
    // failed test is not turned into a skipped one.
    if (!canOpenContainers())
        GTEST_SKIP() << "no device-mapper or not root here: the LUKS2 header was made and checked with cryptsetup; "
                        "opening the container and the ext4 inside were not tried";
}

TEST_F(RealCryptsetup, AContainerThatCannotBeOpenedIsRemovedAgain) {
    // The reverse of the usual condition: this case needs a machine on which the real "open" fails
    // after luksFormat has worked.
    if (canOpenContainers()) GTEST_SKIP() << "containers open here, so creation does not fail";
    const DiskVaultSpec spec("Unopened", folder.path(), 1, DiskVaultType::sparseBundle, DiskVaultEncryption::aes256,
                             false);
    const std::string message = failureText([&] { engine->createEncryptedVault(spec, passphrase); });
    EXPECT_FALSE(message.empty());
    // The message comes from a real tool and must not repeat any of the passphrase.
    EXPECT_EQ(message.find("Gizli"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(spec.outputURL())) << "formatted, then not opened: " << message;
}

TEST_F(RealCryptsetup, VerifyReportsCryptsetupsOwnMessage) {
    // One MiB of zeros has no LUKS magic, so cryptsetup itself rejects it. Only part of its
    // message is compared, to leave room for the text around it.
    lumbra::testing::writeFile(folder.file("plain.img"), std::string(1 << 20, '\0'));
    const std::string message = failureText([&] { engine->verifyImage(folder.file("plain.img")); });
    EXPECT_NE(message.find("not a valid LUKS device"), std::string::npos) << message;
}

/// The machine's own disk daemon, as an ordinary user would reach it.
TEST(DiskDaemonLive, CreatesAttachesAndMountsThroughUDisks2) {
    if (!haveDeviceMapper()) GTEST_SKIP() << "no device-mapper here: a LUKS2 container cannot be opened";
    const auto daemon = platform::UdisksClient::connectSystem();
    if (!daemon) GTEST_SKIP() << "no system bus with UDisks2 here";
    // Checked before anything is created, since the mounted image could not be taken down
    // afterwards without this tool.
    if (!lumbra::testing::haveProgram("udisksctl")) GTEST_SKIP() << "udisksctl is not installed to take the image down";
    lumbra::testing::ScratchFolder folder;
    tessul::VaultToolSetup setup = tessul::VaultToolSetup::live();
    // Forces the daemon's route even when the tests run as root.
    setup.privileged = false;
    const EncryptedVaultEngine engine(setup);
    const DiskVaultSpec spec("LiveVault", folder.path(), 1, DiskVaultType::sparseBundle, DiskVaultEncryption::aes256,
                             false);
    ASSERT_EQ(engine.createEncryptedVault(spec, passphrase), spec.outputURL());
    if (lumbra::testing::haveProgram("cryptsetup")) {
        EXPECT_EQ(lumbra::testing::runProgram({"cryptsetup", "isLuks", "--type", "luks2", spec.outputURL().string()}).exitCode, 0);
    }
    const std::string attached = engine.attachImage(spec.outputURL(), passphrase);
    const auto tab = attached.find('\t');
    ASSERT_NE(tab, std::string::npos) << attached;
    const std::string device = attached.substr(0, tab);
    // Skips the tab and drops the final line break, hence the 2. For "/dev/dm-3", a tab, "/m" and
    // a line break, the length is 13 and the tab stands at 9, which leaves 13 - 9 - 2 = 2
    // characters, "/m".
    const std::string mountPoint = attached.substr(tab + 1, attached.size() - tab - 2);
    EXPECT_TRUE(std::filesystem::is_directory(mountPoint)) << attached;
    // The file system's root belongs to whoever made the image.
    struct stat root {};
    EXPECT_EQ(stat(mountPoint.c_str(), &root), 0);
    EXPECT_EQ(root.st_uid, geteuid());

    // Taken down from the top: unmount the file system, lock the container, then delete the loop
    // device. Each layer is in use until the one above it is gone.
    lumbra::testing::runProgram({"udisksctl", "unmount", "--no-user-interaction", "-b", device});
    const auto name = std::filesystem::path(device).filename().string();
    // The kernel lists the devices beneath a mapping in its slaves folder. For a device such as
    // /dev/dm-3 that is where the loop device's name is found, which the attach result does not
    // contain.
    for (const auto& slave : std::filesystem::directory_iterator("/sys/class/block/" + name + "/slaves")) {
        const std::string loop = "/dev/" + slave.path().filename().string();
        lumbra::testing::runProgram({"udisksctl", "lock", "--no-user-interaction", "-b", loop});
        lumbra::testing::runProgram({"udisksctl", "loop-delete", "--no-user-interaction", "-b", loop});
    }
    // Tried after the first attach has been taken down. The daemon words its own error, so the
    // test only asks that there is one.
    EXPECT_NE(failureText([&] { engine.attachImage(spec.outputURL(), passphrase + "x"); }), "");
}

}  // namespace
