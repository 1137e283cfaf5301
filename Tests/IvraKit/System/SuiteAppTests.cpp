// The suite's app catalogue and what it finds on this machine: desktop
// entries, running processes, bus names and command-line tools.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "IvraKit/System/IvraSuiteApp.hpp"
#include "IvraKit/System/SuiteTestSupport.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra::suiteapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A temporary home with its own XDG folders.
class SuiteHome : public ::testing::Test {
protected:
    fs::path makeExecutable(const fs::path& path, const std::string& body = "#!/bin/sh\nexit 0\n") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    fs::path writeEntry(const fs::path& folder, IvraSuiteApp app, const std::string& exec) {
        const auto path = folder / (bundleIdentifier(app) + ".desktop");
        fs::create_directories(folder);
        std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << rawValue(app) << "\nExec=" << exec
                            << "\n[Desktop Action New]\nExec=/elsewhere/other\n";
        return path;
    }

    testing::ScratchFolder scratch_;
    testing::ScopedEnvironment home_{"HOME", (scratch_ / "home").string()};
    testing::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (scratch_ / "home/.local/share").string()};
    testing::ScopedEnvironment dataDirs_{"XDG_DATA_DIRS", (scratch_ / "system").string()};
    testing::ScopedFakeSessionBus bus_;
};

TEST(SuiteAppCatalogue, ColumnsFollowTheirRules) {
    EXPECT_EQ(allCases().size(), 49U);
    std::set<std::string_view> raws;
    std::set<std::string_view> symbols;
    for (const IvraSuiteApp app : allCases()) {
        const std::string_view raw = rawValue(app);
        ASSERT_FALSE(raw.empty());
        EXPECT_TRUE(raw[0] >= 'A' && raw[0] <= 'Z') << raw;
        EXPECT_EQ(fromRawValue(raw), app);
        EXPECT_EQ(bundleIdentifier(app), "com.velloro." + lowercasedName(app));
        raws.insert(raw);
        symbols.insert(symbolName(app));
    }
    EXPECT_EQ(raws.size(), 49U);
    EXPECT_EQ(symbols.size(), 49U);
    EXPECT_EQ(rawValue(IvraSuiteApp::lumbra), "Lumbra");
    EXPECT_EQ(bundleIdentifier(IvraSuiteApp::tessul), "com.velloro.tessul");
    EXPECT_EQ(symbolName(IvraSuiteApp::pellix), "memorychip.fill");
    EXPECT_EQ(cliBinaryNames(IvraSuiteApp::lumbra), (std::vector<std::string>{"lumbra-cli", "lumbra"}));
    EXPECT_EQ(cliBinaryNames(IvraSuiteApp::kelvash), (std::vector<std::string>{"kv", "kelvash-cli", "kelvash"}));
    EXPECT_EQ(cliBinaryNames(IvraSuiteApp::morvant), (std::vector<std::string>{"morvant", "morvant-cli"}));
    EXPECT_EQ(fromRawValue("LUMBRA"), std::nullopt);
    EXPECT_EQ(fromRawValue("Lumbra"), IvraSuiteApp::lumbra);
}

TEST_F(SuiteHome, InstalledPrefersTheUsersEntryAndAnyFileCounts) {
    EXPECT_FALSE(isInstalled(IvraSuiteApp::tessul));
    const auto system = writeEntry(scratch_ / "system/applications", IvraSuiteApp::tessul, "/opt/tessul/bin/tessul");
    EXPECT_EQ(installedURL(IvraSuiteApp::tessul), system);
    const auto user = writeEntry(scratch_ / "home/.local/share/applications", IvraSuiteApp::tessul, "tessul");
    EXPECT_EQ(installedURL(IvraSuiteApp::tessul), user);
    // An empty folder of that name counts too: only existence is asked.
    fs::create_directories(scratch_ / "system/applications/com.velloro.pellix.desktop");
    EXPECT_TRUE(isInstalled(IvraSuiteApp::pellix));
}

TEST_F(SuiteHome, ToolLookupTriesFoldersBeforeNamesThenTheBundleAndLocalBin) {
    const auto plainInFirst = makeExecutable(scratch_ / "first/tessul");
    makeExecutable(scratch_ / "second/tessul-cli");
    EXPECT_EQ(cliExecutableURL(IvraSuiteApp::tessul, {scratch_ / "first", scratch_ / "second"}), plainInFirst);
    // A file that is not executable is skipped.
    fs::create_directories(scratch_ / "plain");
    std::ofstream(scratch_ / "plain/tessul-cli") << "text";
    EXPECT_EQ(cliExecutableURL(IvraSuiteApp::tessul, {scratch_ / "plain", scratch_ / "first"}), plainInFirst);

    // The entry's absolute TryExec/Exec names the bundle's tool folder; ~/.local/bin comes after it.
    const auto bundled = makeExecutable(scratch_ / "opt/tessul/bin/tessul-cli");
    const auto local = makeExecutable(scratch_ / "home/.local/bin/tessul-cli");
    EXPECT_EQ(cliExecutableURL(IvraSuiteApp::tessul), local);
    writeEntry(scratch_ / "system/applications", IvraSuiteApp::tessul, "\"" + (scratch_ / "opt/tessul/bin/tessul").string() + "\" %U");
    EXPECT_EQ(bundleToolDirectory(IvraSuiteApp::tessul), scratch_ / "opt/tessul/bin");
    EXPECT_EQ(cliExecutableURL(IvraSuiteApp::tessul), bundled);
    // Then the system folders and the search path, through the binary locator.
    testing::ScopedEnvironment path("PATH", (scratch_ / "onpath").string());
    const auto onPath = makeExecutable(scratch_ / "onpath/zantro");
    EXPECT_EQ(cliExecutableURL(IvraSuiteApp::zantro), onPath);
    EXPECT_FALSE(isCLIAvailable(IvraSuiteApp::nessaly));
}

/// A copy of sleep started as `program` with argv[0] `name`; killed and reaped on scope exit.
class RunningCopy {
public:
    RunningCopy(const fs::path& program, const std::string& name) {
        fs::create_directories(program.parent_path());
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        child_ = fork();
        if (child_ == 0) {
            execl(program.c_str(), name.c_str(), "30", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~RunningCopy() {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }

private:
    pid_t child_ = -1;
};

bool becomesRunning(IvraSuiteApp app) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (isRunning(app)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(SuiteHome, RunningByBusNameOrByAProcessOfTheAppItself) {
    EXPECT_FALSE(isRunning(IvraSuiteApp::tessul));
    EXPECT_FALSE(launch(IvraSuiteApp::tessul));  // neither running nor installed: nothing opened
    EXPECT_TRUE(bus_->activations().empty());

    const fs::path studio = scratch_ / "opt/tessul/bin/tessul-studio";
    writeEntry(scratch_ / "system/applications", IvraSuiteApp::tessul, "\"" + studio.string() + "\" %U");
    {
        // The sibling's command-line tool, under each of its names, is not the app.
        RunningCopy tool(scratch_ / "bin/tessul", "tessul");
        RunningCopy cliTool(scratch_ / "bin/tessul-cli", "tessul-cli");
        RunningCopy upper(scratch_ / "bin/TESSUL", "TESSUL");
        EXPECT_FALSE(becomesRunning(IvraSuiteApp::tessul));
    }
    {
        // The entry's program is.
        RunningCopy app(studio, "tessul-studio");
        EXPECT_TRUE(becomesRunning(IvraSuiteApp::tessul));
        EXPECT_TRUE(launch(IvraSuiteApp::tessul));
    }
    EXPECT_FALSE(isRunning(IvraSuiteApp::tessul));
    {
        // An entry that starts the program by name matches a process started by that name.
        writeEntry(scratch_ / "home/.local/share/applications", IvraSuiteApp::tessul, "tessul-studio --gui");
        RunningCopy app(scratch_ / "elsewhere/tessul-studio", "tessul-studio");
        EXPECT_TRUE(becomesRunning(IvraSuiteApp::tessul));
    }
    {
        // Through env, the program is the one env starts, never env itself.
        writeEntry(scratch_ / "home/.local/share/applications", IvraSuiteApp::tessul,
                   "env -u LANG \"MODE=a b\" " + studio.string() + " %U");
        RunningCopy env(scratch_ / "bin/env", "env");
        EXPECT_FALSE(becomesRunning(IvraSuiteApp::tessul));
        RunningCopy app(studio, "tessul-studio");
        EXPECT_TRUE(becomesRunning(IvraSuiteApp::tessul));
    }
    {
        // An entry whose program is the tool itself cannot tell the two apart: the bus name decides.
        writeEntry(scratch_ / "home/.local/share/applications", IvraSuiteApp::tessul, "tessul --gui");
        RunningCopy tool(scratch_ / "bin/tessul", "tessul");
        EXPECT_FALSE(becomesRunning(IvraSuiteApp::tessul));
    }

    // An owned bus name counts, and launching activates it.
    bus_->setNameOwned("com.velloro.pellix", true);
    EXPECT_TRUE(isRunning(IvraSuiteApp::pellix));
    EXPECT_TRUE(launch(IvraSuiteApp::pellix));
    EXPECT_EQ(bus_->activations(), std::vector<std::string>{"com.velloro.pellix"});
}

}  // namespace
}  // namespace ivra::suiteapp
