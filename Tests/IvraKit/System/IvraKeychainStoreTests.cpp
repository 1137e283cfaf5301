// The keychain store: its rules over an in-memory keyring, and the real
// Secret Service in a private D-Bus session with gnome-keyring on a throw-away
// HOME. The live cases run in a child copy of this program started inside that
// session, so this process never touches the desktop's keyring or bus.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/IvraKeychainStore.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using namespace std::string_literals;
// The s suffix builds the string with its full length, so the zero byte in the middle is kept; a
// plain literal would end at "line two". Newline, zero byte and multi-byte letters together show
// whether a secret survives byte for byte.
const std::string tricky = "line one\nline two\0after nul ğüşıöçİ"s;

// Each call passes the fake store as its last argument, which keeps this test away from the
// session's keyring.
TEST(IvraKeychainStore, KeepsOneItemPerPairAndExactBytes) {
    auto store = std::make_shared<platform::FakeSecretStore>();
    IvraKeychainStore::save("first", "com.velloro.test", "ada", store);
    // Same service and account as the line before, so this must replace "first" and not add a
    // second item.
    IvraKeychainStore::save("second", "com.velloro.test", "ada", store);
    IvraKeychainStore::save("other", "com.velloro.test", "bob", store);
    EXPECT_EQ(IvraKeychainStore::load("com.velloro.test", "ada", store), "second");
    EXPECT_EQ(IvraKeychainStore::load("com.velloro.test", "bob", store), "other");
    EXPECT_FALSE(IvraKeychainStore::load("com.velloro.test", "nobody", store).has_value());
    IvraKeychainStore::remove("com.velloro.test", "ada", store);
    IvraKeychainStore::remove("com.velloro.test", "ada", store);  // already gone: nothing happens
    EXPECT_FALSE(IvraKeychainStore::load("com.velloro.test", "ada", store).has_value());
    // Removing ada, even twice, must leave the other account of the same service alone.
    EXPECT_EQ(IvraKeychainStore::load("com.velloro.test", "bob", store), "other");

    IvraKeychainStore::save(tricky, "com.velloro.test", "ada", store);
    EXPECT_EQ(IvraKeychainStore::load("com.velloro.test", "ada", store), tricky);
    // In UTF-8 the byte 0xE7 opens a three-byte sequence, and 'a' cannot continue it, so these
    // bytes are not valid text. They go in through the store itself, and load must answer with
    // nothing instead of damaged text.
    const std::vector<std::uint8_t> latin1 = {'c', 0xE7, 'a'};
    store->store("com.velloro.test", "latin1", latin1);
    EXPECT_FALSE(IvraKeychainStore::load("com.velloro.test", "latin1", store).has_value());

    // From here on the fake refuses. save must let the error through with its code and message
    // unchanged, while load turns the same refusal into an empty result.
    store->refusal = platform::SecretStoreError("g-dbus-error-quark", 2, "The name is not activatable");
    try {
        IvraKeychainStore::save("x", "com.velloro.test", "ada", store);
        ADD_FAILURE() << "saved without a keyring";
    } catch (const platform::SecretStoreError& error) {
        EXPECT_EQ(error.code(), 2);
        EXPECT_STREQ(error.what(), "The name is not activatable");
    }
    // bob's item was saved above and never removed, so the empty answer comes from the refusal and
    // not from a missing item.
    EXPECT_FALSE(IvraKeychainStore::load("com.velloro.test", "bob", store).has_value());
}

// MARK: - Inside the private session (run by the tests further down)

std::string sessionMode() {
    // getenv gives null for an unset variable, and a std::string must not be built from null. The
    // empty result matches none of the modes, so the session tests skip themselves.
    const char* mode = std::getenv("LUMBRA_KEYCHAIN_SESSION");
    return mode ? mode : "";
}

// Runs a tool and returns its standard output. A missing tool throws, which ends the calling test
// as failed; a non-zero exit is only recorded, and the output is still returned for the caller's
// own comparison.
std::string run(const std::string& program, const std::vector<std::string>& arguments) {
    const auto path = IvraBinaryLocator::locate(program);
    if (!path) throw std::runtime_error(program + " is not installed");
    const auto result = IvraProcessRunner::run(*path, arguments, std::nullopt, std::nullopt, true);
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.stderrString();
    // Copying by range keeps zero bytes, which the comparison with the tricky secret needs.
    return std::string(result.stdout.begin(), result.stdout.end());
}

TEST(DISABLED_KeychainInsideSession, KeyringRoundTripsWithSecretTool) {
    // The DISABLED_ prefix keeps this suite out of ordinary runs. If someone enables disabled
    // tests by hand, the mode is not set and the test stops here, before it reads or writes the
    // desktop's keyring.
    if (sessionMode() != "keyring") GTEST_SKIP() << "runs inside the session of IvraKeychainStoreLive.WithAKeyring";
    const std::string service = "com.velloro.keychain-test";
    EXPECT_FALSE(IvraKeychainStore::load(service, "ada").has_value());
    IvraKeychainStore::remove(service, "ada");  // nothing there: no error

    IvraKeychainStore::save("first", service, "ada");
    IvraKeychainStore::save("second", service, "ada");
    IvraKeychainStore::save("for bob", service, "bob");
    EXPECT_EQ(IvraKeychainStore::load(service, "ada"), "second");
    // secret-tool finds the item by the attributes "service" and "account", so this fixes the
    // attribute names as well as the value. The exact match also rules out an added newline.
    EXPECT_EQ(run("secret-tool", {"lookup", "service", service, "account", "ada"}), "second");
    // One item for the pair, not two.
    const std::string items = run("secret-tool", {"search", "--all", "service", service, "account", "ada"});
    std::size_t count = 0;
    // secret-tool heads each item it finds with a path in square brackets, so counting "[/" counts
    // items. Had the second save added an item instead of replacing one, the count would be 2.
    for (std::size_t at = items.find("[/"); at != std::string::npos; at = items.find("[/", at + 1)) ++count;
    EXPECT_EQ(count, 1U) << items;

    IvraKeychainStore::save(tricky, service, "ada");
    EXPECT_EQ(IvraKeychainStore::load(service, "ada"), tricky);
    EXPECT_EQ(run("secret-tool", {"lookup", "service", service, "account", "ada"}), tricky);

    // The opposite direction: secret-tool writes and load reads. After sh -c and its script, the
    // first argument becomes $0 (the secret) and the next $1 (the service), so neither needs
    // quoting inside the script. printf '%s' adds no newline that would become part of the secret.
    run("sh", {"-c", "printf '%s' \"$0\" | secret-tool store --label=t service \"$1\" account carol",
               "şifre: İğdır\ntwo", service});
    EXPECT_EQ(IvraKeychainStore::load(service, "carol"), "şifre: İğdır\ntwo");

    const std::vector<std::uint8_t> latin1 = {'c', 0xE7, 'a'};
    platform::SecretStore::system()->store(service, "latin1", latin1);
    EXPECT_FALSE(IvraKeychainStore::load(service, "latin1").has_value());

    IvraKeychainStore::remove(service, "ada");
    EXPECT_FALSE(IvraKeychainStore::load(service, "ada").has_value());
    EXPECT_EQ(IvraKeychainStore::load(service, "bob"), "for bob");
}

TEST(DISABLED_KeychainInsideSession, WithoutASecretServiceNothingIsStored) {
    const std::string mode = sessionMode();
    // The same test serves both sessions without a service; any other mode, including none, skips
    // it.
    if (mode != "nobus" && mode != "noservice") {
        GTEST_SKIP() << "runs inside the sessions of IvraKeychainStoreLive.WithoutASecretService";
    }
    try {
        IvraKeychainStore::save("secret", "com.velloro.keychain-test", "ada");
        ADD_FAILURE() << "saved without a Secret Service";
    } catch (const platform::SecretStoreError& error) {
        // The parent test searches the child's output for "refused: ", so this wording must stay
        // in step with WithoutASecretService.
        std::cout << "refused: " << error.domain() << " " << error.code() << ": " << error.what() << "\n";
        EXPECT_FALSE(std::string(error.what()).empty());
    }
    EXPECT_FALSE(IvraKeychainStore::load("com.velloro.keychain-test", "ada").has_value());
}

// MARK: - Starting the sessions

class IvraKeychainStoreLive : public ::testing::Test {
protected:
    // Skipping here also keeps the test body from running, so no session is started with a tool
    // missing.
    void SetUp() override {
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool", "dbus-send"}) {
            if (!IvraBinaryLocator::locate(tool)) {
                GTEST_SKIP() << tool << " is not installed (packages dbus-daemon, gnome-keyring, libsecret-tools)";
            }
        }
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        // The runtime directory is open to its owner only, as the XDG base directory rules demand.
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }

    /// Runs one of this program's DISABLED_KeychainInsideSession tests under `command`
    /// and checks that it ran and passed.
    void runInside(const std::string& mode, const std::vector<std::string>& command) {
        // These are arguments for env: first the -u options, then the assignments, then the
        // command. Dropping the bus address and both display variables cuts the child off from the
        // desktop session, and the HOME and XDG paths send its files to the scratch folder.
        std::vector<std::string> arguments = {"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                              "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                              "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                              "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                              "LUMBRA_KEYCHAIN_SESSION=" + mode};
        // Without a Secret Service, libsecret's own file store is asked for and must
        // still not be used (secret-tool, the reference in the keyring session, would).
        if (mode != "keyring") arguments.push_back("SECRET_BACKEND=file");
        // The command comes last because env takes the first word that is neither an option nor an
        // assignment as the program to run.
        arguments.insert(arguments.end(), command.begin(), command.end());
        const auto result = IvraProcessRunner::run("/usr/bin/env", arguments, std::nullopt, std::nullopt, true);
        const std::string output(result.stdout.begin(), result.stdout.end());
        EXPECT_EQ(result.exitCode, 0) << output << result.stderrString();
        // Exit code 0 is not enough: a filter that matches no test, or a test that skips itself,
        // also ends with 0. A renamed inner test is therefore caught here.
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
        EXPECT_EQ(output.find("Failure"), std::string::npos) << output;
        lastOutput = output;
    }

    // Resolved in this process, because in the child the same link would name whichever program is
    // running there, such as env or sh.
    std::string self() const { return std::filesystem::read_symlink("/proc/self/exe").string(); }
    static std::string filter(const std::string& test) {
        return "--gtest_filter=DISABLED_KeychainInsideSession." + test;
    }

    // folder must stay above home and runtime: members are initialised in order of declaration,
    // and both paths are built from it.
    ivra::testing::ScratchFolder folder;
    std::filesystem::path home = folder / "home";
    std::filesystem::path runtime = folder / "run";
    std::string lastOutput;
};

TEST_F(IvraKeychainStoreLive, WithAKeyring) {
    // A password on standard input creates and unlocks the login collection,
    // which becomes the default one.
    const std::string script = R"SH(
printf 'keyring-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
for attempt in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
  sleep 0.05
done
"$0" "$@"
status=$?
kill $daemon
wait $daemon
exit $status
)SH";
    // self() lands in the script's $0 and the gtest options in "$@". The script sleeps up to 100
    // times 0.05 s, about 5 seconds, until the service owns its bus name, then runs the test. It
    // saves the test's status before it stops the daemon, so the exit code seen here is the test's
    // own.
    runInside("keyring", {"dbus-run-session", "--", "sh", "-c", script, self(), "--gtest_also_run_disabled_tests",
                          filter("KeyringRoundTripsWithSecretTool")});
}

TEST_F(IvraKeychainStoreLive, WithoutASecretService) {
    // No session bus at all.
    runInside("nobus", {self(), "--gtest_also_run_disabled_tests", filter("WithoutASecretServiceNothingIsStored")});
    // Checked before the second session starts, since runInside overwrites lastOutput.
    EXPECT_NE(lastOutput.find("refused: "), std::string::npos);
    // A bus that knows no service to start for the Secret Service's name.
    std::filesystem::create_directories(folder / "services");
    // The temporary stream closes at the end of this statement, so the configuration is fully
    // written before dbus-run-session reads it.
    std::ofstream(folder / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
           "<servicedir>" << (folder / "services").string() << "</servicedir>\n"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    runInside("noservice",
              {"dbus-run-session", "--config-file=" + (folder / "session.conf").string(), "--", self(),
               "--gtest_also_run_disabled_tests", filter("WithoutASecretServiceNothingIsStored")});
    EXPECT_NE(lastOutput.find("refused: "), std::string::npos);
    // Both sessions shared this home, which SetUp created empty, so one check covers the two
    // refusals.
    EXPECT_TRUE(std::filesystem::is_empty(home)) << "something was written below HOME";
}

}  // namespace
}  // namespace ivra
