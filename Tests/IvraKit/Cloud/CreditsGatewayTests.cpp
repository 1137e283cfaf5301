// Gateway and portal addresses, the app header, where the token files are,
// and the token file itself: private, shared per gateway, safe against
// concurrent writers and damaged content.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

// Tests how the account manager resolves its gateway, portal pages and folders, and how it keeps
// tokens in JSON files. Tests that write files do so in a scratch folder, and the fixture binds
// one manager to a primary folder, a legacy folder and a gateway. A save puts the token into both
// files under a member named after the gateway; a read prefers the primary file and falls back to
// the legacy one. Two tests start this same program again as a child that runs only the writer
// test, steered by environment variables; the environ declared here is copied for those children
// that are started with execve.
extern char** environ;

#include "CloudTestSupport.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using cloudtest::fileMode;
using cloudtest::readText;
using testing::ScopedEnvironment;
using testing::ScratchFolder;

/// A private data and config home, and none of the account variables.
using cloudtest::CleanAccountEnvironment;

// The order is explicit argument, environment variable, stored default, built-in address. A blank
// value at one step falls through to the next, and the chosen one loses surrounding whitespace and
// all trailing slashes.
TEST(CreditsGateway, AddressPrecedence) {
    CleanAccountEnvironment env;
    const std::string builtIn(IvraCreditsAccountManager::defaultGatewayURL);
    EXPECT_EQ(IvraCreditsAccountManager::resolvedGatewayURL(), builtIn);

    auto defaults = DefaultsStore::standard();
    ASSERT_EQ(defaults.setString(IvraCreditsAccountManager::gatewayURLDefaultsKey, " \t\n"), "");
    EXPECT_EQ(IvraCreditsAccountManager::resolvedGatewayURL(), builtIn);
    ASSERT_EQ(defaults.setString(IvraCreditsAccountManager::gatewayURLDefaultsKey, "https://defaults.example///"), "");
    EXPECT_EQ(IvraCreditsAccountManager::resolvedGatewayURL(), "https://defaults.example");
    {
        ScopedEnvironment api("VELLORO_API_URL", " https://env.example/ ");
        EXPECT_EQ(IvraCreditsAccountManager::resolvedGatewayURL(), "https://env.example");
        // A blank argument counts as not given, so the environment variable still decides.
        EXPECT_EQ(IvraCreditsAccountManager::resolvedGatewayURL(std::string("   ")), "https://env.example");
        EXPECT_EQ(IvraCreditsAccountManager::resolvedGatewayURL(std::string("  https://override.example/  ")),
                  "https://override.example");
    }
    {
        ScopedEnvironment api("VELLORO_API_URL", "  ");
        // Argument and variable are both blank here, which leads to the stored default rather than
        // to the built-in address.
        EXPECT_EQ(IvraCreditsAccountManager::resolvedGatewayURL(std::string("")), "https://defaults.example");
    }
    // Not an address: passed through unchanged, the requests refuse it later.
    EXPECT_EQ(IvraCreditsAccountManager::resolvedGatewayURL(std::string("not an address/")), "not an address");
}

TEST(CreditsGateway, AppHeaderAndPortalPages) {
    const std::string header = IvraCreditsAccountManager::currentAppHeader();
    EXPECT_EQ(header, IvraCreditsAccountManager::currentAppName() + "/" + IvraAppVersion::current().shortVersion + " macOS");
    // The comparison above takes the name from the manager itself and would accept any name, so
    // the name is pinned separately.
    EXPECT_EQ(IvraCreditsAccountManager::currentAppName(), "Lumbra");

    struct Case {
        IvraLanguage language;
        const char* topUp;
        const char* budgets;
    };
    // Turkish pages have no language prefix and their own page names. German stands for a language
    // without pages of its own and gets the English ones.
    for (const Case& c : {Case{IvraLanguage::tr, "https://p.example/kredi", "https://p.example/kullanim"},
                          Case{IvraLanguage::en, "https://p.example/en/credits", "https://p.example/en/usage"},
                          Case{IvraLanguage::de, "https://p.example/en/credits", "https://p.example/en/usage"}}) {
        EXPECT_EQ(IvraCreditsAccountManager::topUpURL("https://p.example/", c.language), c.topUp);
        EXPECT_EQ(IvraCreditsAccountManager::budgetsURL("https://p.example//", c.language), c.budgets);
    }
    // Unlike the gateway address, a portal that is not an address gives no page at all instead of
    // being passed through.
    EXPECT_EQ(IvraCreditsAccountManager::topUpURL("not a portal", IvraLanguage::en), std::nullopt);
}

TEST(CreditsGateway, AccountFileLocations) {
    CleanAccountEnvironment env;
    const auto data = env.folder.path() / "data";
    {
        IvraCreditsAccountManager manager;
        EXPECT_EQ(manager.primaryAccountFile(), data / "Velloro" / "account.json");
        EXPECT_EQ(manager.legacyRinwoldAccountFile(), data / "com.Rinwold.Rinwold" / "account.json");
        EXPECT_FALSE(std::filesystem::exists(data));  // nothing is made up front
    }
    {
        // A blank first variable still hides the second one: the result is the default folder, not
        // "/elsewhere".
        ScopedEnvironment blank("VELLORO_ACCOUNT_DIR", "  ");
        ScopedEnvironment other("RINWOLD_ACCOUNT_DIR", "/elsewhere");
        IvraCreditsAccountManager manager;
        EXPECT_EQ(manager.primaryAccountFile(), data / "Velloro" / "account.json");
    }
    {
        // Folder overrides are not trimmed, unlike addresses, because a space may belong to a
        // folder name. An override also switches the legacy file off.
        ScopedEnvironment other("RINWOLD_ACCOUNT_DIR", "/elsewhere ");
        IvraCreditsAccountManager manager;
        EXPECT_EQ(manager.primaryAccountFile(), std::filesystem::path("/elsewhere ") / "account.json");
        EXPECT_FALSE(manager.legacyRinwoldAccountFile());
    }
    {
        // With an explicit primary folder, an absent legacy folder means no legacy file. An absent
        // primary folder, as in the second manager, means the default location.
        IvraCreditsAccountManager manager(std::filesystem::path("/a"), std::nullopt);
        EXPECT_EQ(manager.primaryAccountFile(), std::filesystem::path("/a/account.json"));
        EXPECT_FALSE(manager.legacyRinwoldAccountFile());
        IvraCreditsAccountManager legacyOnly(std::nullopt, std::filesystem::path("/b"));
        EXPECT_EQ(legacyOnly.primaryAccountFile(), data / "Velloro" / "account.json");
    }
}

class CreditsTokenFile : public ::testing::Test {
protected:
    // Members are initialised in this order, and the folders and the manager depend on the ones
    // before them. The scratch folder is therefore made first and removed last.
    CleanAccountEnvironment env;
    std::filesystem::path primaryFolder = env.folder.path() / "primary";
    std::filesystem::path legacyFolder = env.folder.path() / "legacy";
    IvraCreditsAccountManager manager{primaryFolder, legacyFolder, std::string("https://gw.example")};
    // The member name under which a token is stored: a fixed word, a space and the resolved
    // gateway address.
    std::string key = "account-token https://gw.example";

    json::Value primaryObject() const { return json::parse(readText(primaryFolder / "account.json")); }
};

TEST_F(CreditsTokenFile, SaveReadClearRoundTrip) {
    EXPECT_EQ(manager.savedToken(), std::nullopt);
    manager.saveToken("   ");
    // A blank token is dropped before anything is created, so not even the folder appears.
    EXPECT_FALSE(std::filesystem::exists(primaryFolder));

    manager.saveToken("  tok-1 \n");
    EXPECT_EQ(manager.savedToken(), "tok-1");
    EXPECT_EQ(primaryObject()[key], "tok-1");
    EXPECT_EQ(json::parse(readText(legacyFolder / "account.json"))[key], "tok-1");
    EXPECT_EQ(fileMode(primaryFolder), 0700U);
    EXPECT_EQ(fileMode(primaryFolder / "account.json"), 0600U);
    EXPECT_EQ(fileMode(legacyFolder), 0700U);
    EXPECT_EQ(fileMode(legacyFolder / "account.json"), 0600U);
    // Pretty-printed with sorted keys, "/" escaped as the kit's writer does.
    EXPECT_EQ(readText(primaryFolder / "account.json"), "{\n  \"account-token https:\\/\\/gw.example\" : \"tok-1\"\n}\n");

    manager.saveToken("");  // a blank token keeps the saved one
    EXPECT_EQ(manager.savedToken(), "tok-1");

    manager.clearLocalToken();
    // Reads fall back to the legacy file, so no token here means that the clear removed it from
    // both files, not just from the primary one.
    EXPECT_EQ(manager.savedToken(), std::nullopt);
    EXPECT_EQ(readText(primaryFolder / "account.json"), "{}\n");
    EXPECT_TRUE(std::filesystem::exists(legacyFolder / "account.json"));
}

TEST_F(CreditsTokenFile, OtherMembersSurviveSaveAndClear) {
    std::filesystem::create_directories(primaryFolder);
    // Holds another gateway's token, a nested object and a number, all of which a save and a clear
    // must carry over.
    const std::string original =
        R"({"account-token https://other.example":"theirs","settings":{"n":1,"list":[true,null]},"count":7})";
    ASSERT_EQ(writeFileAtomically(primaryFolder / "account.json", original), "");
    // A non-string member does not hide the token of this gateway.
    manager.saveToken("mine");
    EXPECT_EQ(manager.savedToken(), "mine");
    manager.clearLocalToken();
    // Compared as parsed values, since the save rewrites the layout of the file.
    EXPECT_EQ(primaryObject(), json::parse(original));

    // Clearing when this gateway has no member leaves the files byte for byte.
    const std::string before = readText(primaryFolder / "account.json");
    manager.clearLocalToken();
    EXPECT_EQ(readText(primaryFolder / "account.json"), before);

    // A clear makes no folder and no file where there were none.
    IvraCreditsAccountManager fresh(env.folder.path() / "new", env.folder.path() / "new-legacy");
    fresh.clearLocalToken();
    EXPECT_FALSE(std::filesystem::exists(env.folder.path() / "new"));
    EXPECT_FALSE(std::filesystem::exists(env.folder.path() / "new-legacy"));
}

TEST_F(CreditsTokenFile, PrimaryWinsUnlessBlankAndGatewayChangeHidesToken) {
    std::filesystem::create_directories(primaryFolder);
    std::filesystem::create_directories(legacyFolder);
    // A token of only spaces counts as absent, so the legacy file answers until the primary one
    // holds real text.
    ASSERT_EQ(writeFileAtomically(primaryFolder / "account.json", "{\"" + key + "\":\"  \"}"), "");
    ASSERT_EQ(writeFileAtomically(legacyFolder / "account.json", "{\"" + key + "\":\"legacy\"}"), "");
    EXPECT_EQ(manager.savedToken(), "legacy");
    ASSERT_EQ(writeFileAtomically(primaryFolder / "account.json", "{\"" + key + "\":\"primary\"}"), "");
    EXPECT_EQ(manager.savedToken(), "primary");

    IvraCreditsAccountManager otherGateway(primaryFolder, legacyFolder, std::string("https://gw2.example"));
    EXPECT_EQ(otherGateway.savedToken(), std::nullopt);
    // Both managers use the same files, but a clear removes only the member of its own gateway.
    otherGateway.clearLocalToken();
    EXPECT_EQ(manager.savedToken(), "primary");
}

TEST_F(CreditsTokenFile, DamagedFileIsSetAsideOnSaveAndLeftOnClear) {
    // Hides the fixture's manager and has no legacy folder. With one, the "fresh" token saved in
    // the first round would be read from there in the second, where no token is expected.
    IvraCreditsAccountManager manager(primaryFolder, std::nullopt, std::string("https://gw.example"));
    std::filesystem::create_directories(primaryFolder);
    // The first text is valid JSON but not an object, the second is not JSON at all; both count as
    // damaged.
    for (const std::string& damaged : {std::string("[1,2]"), std::string("{not json")}) {
        ASSERT_EQ(writeFileAtomically(primaryFolder / "account.json", damaged), "");
        EXPECT_EQ(manager.savedToken(), std::nullopt);
        manager.clearLocalToken();
        EXPECT_EQ(readText(primaryFolder / "account.json"), damaged);
        manager.saveToken("fresh");
        // The second round expects its own text here, so a newer damaged file replaces the one set
        // aside earlier.
        EXPECT_EQ(readText(primaryFolder / "account.json.corrupt"), damaged);
        EXPECT_EQ(primaryObject(), json::Value({{key, "fresh"}}));
    }
}

TEST_F(CreditsTokenFile, WiderModesAreNarrowed) {
    std::filesystem::create_directories(primaryFolder);
    ASSERT_EQ(writeFileAtomically(primaryFolder / "account.json", "{}", 0644), "");
    // Modes given at creation are reduced by the umask, so chmod sets the wide modes for certain.
    chmod(primaryFolder.c_str(), 0755);
    chmod((primaryFolder / "account.json").c_str(), 0666);
    manager.saveToken("t");
    EXPECT_EQ(cloudtest::commandOutput("stat -c %a '" + primaryFolder.string() + "' '" +
                                       (primaryFolder / "account.json").string() + "'"),
              "700\n600\n");
}

TEST_F(CreditsTokenFile, FailedWriteIsReportedWithoutTheToken) {
    // A plain file where the folder should be: the folder cannot be made.
    ASSERT_EQ(writeFileAtomically(primaryFolder, "x"), "");
    try {
        manager.saveToken("secret-token-value");
        FAIL() << "the failed write went unreported";
    } catch (const IvraCreditsError& error) {
        EXPECT_EQ(error.errorCase(), IvraCreditsError::Case::signInFailed);
        // The error text may end up in a message or a log, so it must not contain the token.
        EXPECT_EQ(std::string(error.what()).find("secret-token-value"), std::string::npos);
    }
}

TEST_F(CreditsTokenFile, FolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    std::filesystem::create_directories(primaryFolder);
    // Gives the folder to an id other than that of root, under which the test runs. Root could
    // still write there, so the missing file below shows that ownership is checked and not just
    // write access.
    ASSERT_EQ(chown(primaryFolder.c_str(), 65534, 65534), 0);
    EXPECT_THROW(manager.saveToken("t"), IvraCreditsError);
    EXPECT_FALSE(std::filesystem::exists(primaryFolder / "account.json"));
    // A link to a folder is refused like a foreign folder.
    const auto link = env.folder.path() / "link";
    std::filesystem::create_directory_symlink(legacyFolder, link);
    // The link's target exists and belongs to the current user, so the link itself is the only
    // reason left for the refusal.
    std::filesystem::create_directories(legacyFolder);
    IvraCreditsAccountManager viaLink(link, std::nullopt, std::string("https://gw.example"));
    EXPECT_THROW(viaLink.saveToken("t"), IvraCreditsError);
}

TEST_F(CreditsTokenFile, TemporaryFileIsPrivateFromTheStart) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    const std::string helper = cloudtest::selfExecutable();
    const auto log = env.folder.path() / "strace.log";
    // LeakSanitizer cannot run under ptrace and fails the traced child in the sanitizer build; the
    // same child runs untraced, leak checks on, in TwoProcessesForDifferentGatewaysLoseNothing.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    // Options that are already set are kept, and the leak switch is joined to them with a colon as
    // the last entry.
    const std::string noLeakCheck = std::string("ASAN_OPTIONS='") +
                                    (sanitizerOptions && *sanitizerOptions ? std::string(sanitizerOptions) + ":" : "") +
                                    "detect_leaks=0' ";
    // Follows child threads and processes, records only calls that take a file name and writes the
    // log outside the primary folder. One save is enough to show the order of the calls.
    const std::string command = noLeakCheck + "IVRA_TOKEN_WRITER_DIR='" + primaryFolder.string() +
                                "' IVRA_TOKEN_WRITER_COUNT=1 " +
                                "IVRA_TOKEN_WRITER_GATEWAY=https://gw.example strace -f -e trace=%file -o '" +
                                log.string() + "' '" + helper +
                                "' --gtest_also_run_disabled_tests --gtest_filter=DISABLED_CreditsTokenFileWriter.Child >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string trace = readText(log);
    // The first mention of the temporary name has to be the call that creates it. Exclusive
    // creation with 0600 leaves no moment at which others could open the file, which a later chmod
    // could not ensure.
    const auto open = trace.find(".account.json.tmp");
    ASSERT_NE(open, std::string::npos) << trace;
    const std::string openLine = trace.substr(open, trace.find('\n', open) - open);
    EXPECT_NE(openLine.find("O_CREAT|O_EXCL"), std::string::npos) << openLine;
    EXPECT_NE(openLine.find("0600"), std::string::npos) << openLine;
    // The position in the log stands for time: the file is created under its temporary name before
    // it is renamed into place.
    EXPECT_LT(open, trace.find("rename(")) << trace;
    EXPECT_EQ(fileMode(primaryFolder / "account.json"), 0600U);
}

// Run as a child process by the tests (never on its own): saves tokens for one gateway many times.
TEST(DISABLED_CreditsTokenFileWriter, Child) {
    // Without the folder variable the test skips itself, so running all disabled tests by hand
    // writes nothing. Whoever sets the folder must also set the count and the gateway, which are
    // used without a check.
    const char* folder = std::getenv("IVRA_TOKEN_WRITER_DIR");
    if (!folder) GTEST_SKIP() << "runs only as the child of another test";
    const int count = std::atoi(std::getenv("IVRA_TOKEN_WRITER_COUNT"));
    IvraCreditsAccountManager manager(std::filesystem::path(folder), std::nullopt,
                                      std::string(std::getenv("IVRA_TOKEN_WRITER_GATEWAY")));
    for (int i = 0; i < count; ++i) {
        manager.saveToken("token-" + std::to_string(i));
        // Reading back after each save catches a loss at once, while the other process is
        // rewriting the same file. A failure makes the child exit with a nonzero status, which the
        // parent checks.
        ASSERT_EQ(manager.savedToken(), "token-" + std::to_string(i));
    }
}

TEST_F(CreditsTokenFile, TwoProcessesForDifferentGatewaysLoseNothing) {
    const std::string helper = cloudtest::selfExecutable();
    auto start = [&](const std::string& gateway) {
        // Everything the child needs is made before fork: only exec runs after it.
        std::vector<std::string> environment = {"IVRA_TOKEN_WRITER_DIR=" + primaryFolder.string(),
                                                "IVRA_TOKEN_WRITER_COUNT=200",
                                                "IVRA_TOKEN_WRITER_GATEWAY=" + gateway};
        // The inherited entries are added after the writer's own variables.
        for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
        std::vector<char*> envp;
        // Pointers are taken only once the vector is complete, because growing it may move the
        // strings and leave earlier pointers dangling.
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string disabled = "--gtest_also_run_disabled_tests";
        std::string filter = "--gtest_filter=DISABLED_CreditsTokenFileWriter.Child";
        char* argv[] = {const_cast<char*>(helper.c_str()), disabled.data(), filter.data(), nullptr};
        // The close-on-exec flag does not pass to the copy made by dup2, so the child keeps its
        // silenced output and loses this extra descriptor.
        const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(quiet, STDOUT_FILENO);
            execve(helper.c_str(), argv, envp.data());
            // Reached only if execve fails. It leaves without running the exit handlers or
            // flushing the buffers copied from the parent, and the nonzero status fails the check
            // below.
            _exit(127);
        }
        close(quiet);
        return pid;
    };
    // Both children are started before either is waited for, so that their saves overlap.
    const pid_t first = start("https://one.example");
    const pid_t second = start("https://two.example");
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto object = primaryObject();
    // Each child counts from 0 to 199, so "token-199" is its last save. Both rewrite one shared
    // file, and a save based on outdated content would drop or set back the other gateway's
    // member.
    EXPECT_EQ(object["account-token https://one.example"], "token-199");
    EXPECT_EQ(object["account-token https://two.example"], "token-199");
}

}  // namespace
}  // namespace ivra
