/*
 * Starts real child processes through the runner and checks what comes back: exit code, captured
 * output, environment, working directory, open descriptors and errors. Most scripts pass through
 * one helper that hands them to /bin/sh, and long output is compared with the same text built
 * here. The cancellation tests share a token between the blocked run and a second thread, and
 * bound the time taken from both the delay and the length of the sleeps. The message tests depend
 * on the process-wide language, so the one that changes it has to set it back to English.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "IvraKit/TestSupport.hpp"

namespace {

using ivra::IvraProcessCancellation;
using ivra::IvraProcessError;
using ivra::IvraProcessResult;
using ivra::IvraProcessRunner;

const std::filesystem::path shell = "/bin/sh";

// Keeps all of standard output unless told otherwise, and runs without a token by default. A
// script that fails does not throw here; its status is in the result.
IvraProcessResult runShell(const std::string& script, bool captureFullStdout = true,
                           const std::shared_ptr<IvraProcessCancellation>& cancellation = nullptr) {
    return IvraProcessRunner::run(shell, {"-c", script}, std::nullopt, std::nullopt, captureFullStdout, cancellation);
}

// Each byte carries its position, so a tail of the right length but from the
// wrong place (the head, or a middle) is told apart.
std::string numberedBytesScript(int count, const char* redirect) {
    // Writes `count / 10` lines of ten bytes, nine digits and a newline, so 100000 gives 10000
    // lines. `count` should be a multiple of ten. `redirect` follows `done` and so applies to the
    // whole loop.
    return "i=0; while [ $i -lt " + std::to_string(count / 10) + " ]; do printf '%09d\\n' $i; i=$((i+1)); done " +
           redirect;
}

// Must yield byte for byte what the shell loop above prints, since the tests compare the two.
std::string numberedBytes(int count) {
    std::string text;
    // Ten characters and the closing zero need 11 of the 16 bytes.
    char line[16];
    for (int i = 0; i < count / 10; ++i) {
        std::snprintf(line, sizeof line, "%09d\n", i);
        text += line;
    }
    return text;
}

std::string asText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ProcessRunner, KeepsTheLastBytesOfBoundedStreamsAndAllOfStdoutWhenAsked) {
    const std::string written = numberedBytes(100000);
    // Holds just while the text is at least `tailLimit` long; with less, the subtraction would
    // wrap and `substr` would throw.
    const std::string tail = written.substr(written.size() - IvraProcessRunner::tailLimit);

    // The helper asks for full standard output here, yet standard error is still cut to its tail:
    // the flag does not reach that stream.
    const IvraProcessResult toStderr = runShell(numberedBytesScript(100000, ">&2"));
    EXPECT_EQ(toStderr.exitCode, 0);
    EXPECT_EQ(asText(toStderr.stderr), tail);
    EXPECT_TRUE(toStderr.stdout.empty());

    // The same limit applies to standard output once full capture is off.
    const IvraProcessResult boundedStdout = runShell(numberedBytesScript(100000, ""), /*captureFullStdout=*/false);
    EXPECT_EQ(asText(boundedStdout.stdout), tail);

    const IvraProcessResult fullStdout = runShell(numberedBytesScript(100000, ""), /*captureFullStdout=*/true);
    EXPECT_EQ(asText(fullStdout.stdout), written);
}

TEST(ProcessRunner, ReturnsANonZeroExitStatusWithoutThrowing) {
    IvraProcessResult result;
    // `result` is declared outside because the macro puts its statement in a scope of its own.
    ASSERT_NO_THROW(result = runShell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.stdoutString(), "out\n");
    EXPECT_EQ(result.stderrString(), "err\n");
}

TEST(ProcessRunner, LargeOutputOnBothStreamsAtOnceDoesNotDeadlock) {
    // Each stream gets far more than a pipe holds (64 KiB); standard error is
    // written first, so a reader that waits for standard output to end would
    // never see the child finish.
    const IvraProcessResult result =
        runShell("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.stdout.size(), 300000u);
    // The sizes also show the two rules side by side: standard output whole, standard error cut to
    // its last bytes.
    EXPECT_EQ(result.stderr.size(), IvraProcessRunner::tailLimit);
    EXPECT_EQ(result.stderrString(), std::string(IvraProcessRunner::tailLimit, 'e'));
}

TEST(ProcessRunner, EnvironmentOverlayReplacesOneValueAndKeepsTheRest) {
    ivra::testing::ScopedEnvironment inherited("IVRA_RUNNER_INHERITED", "kept");
    ivra::testing::ScopedEnvironment replaced("IVRA_RUNNER_REPLACED", "old");
    const IvraProcessResult result = IvraProcessRunner::run(
        "/usr/bin/env", {}, std::nullopt,
        std::map<std::string, std::string>{{"IVRA_RUNNER_REPLACED", "new"}, {"IVRA_RUNNER_ADDED", "x"}}, true);

    // Keeps a list per name, so a variable handed over twice shows up as two values, which a plain
    // map would hide.
    std::map<std::string, std::vector<std::string>> values;
    std::istringstream lines(result.stdoutString());
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=', so a value may contain more of them: "A=b=c" gives A and "b=c"
        values[line.substr(0, line.find('='))].push_back(line.substr(line.find('=') + 1));
    }
    EXPECT_EQ(values["IVRA_RUNNER_INHERITED"], std::vector<std::string>{"kept"});
    EXPECT_EQ(values["IVRA_RUNNER_REPLACED"], std::vector<std::string>{"new"});
    EXPECT_EQ(values["IVRA_RUNNER_ADDED"], std::vector<std::string>{"x"});
    // PATH is not in the overlay, so it must arrive from the parent, and just once.
    EXPECT_EQ(values["PATH"].size(), 1u);
}

TEST(ProcessRunner, WorkingDirectoryAndOutputCallback) {
    // The callback gets chunks from both streams. Neither the order between the streams nor the
    // chunk borders are fixed, so the checks below search the joined text.
    std::string seen;
    const IvraProcessResult result = IvraProcessRunner::run(
        shell, {"-c", "pwd; echo done >&2"}, std::filesystem::path("/usr"), std::nullopt, true, nullptr,
        [&](std::string_view chunk) { seen += chunk; });
    EXPECT_EQ(result.stdoutString(), "/usr\n");
    EXPECT_NE(seen.find("/usr\n"), std::string::npos);
    EXPECT_NE(seen.find("done\n"), std::string::npos);
}

TEST(ProcessRunner, ChildInheritsNoDescriptorAboveStandardError) {
    // Opened the way a careless library would: without O_CLOEXEC.
    const int leaked = open("/dev/null", O_RDONLY);
    // A number below 3 would be a standard stream, which the child is meant to have, and the check
    // would prove nothing.
    ASSERT_GE(leaked, 3);
    const std::string script = "[ -e /proc/$$/fd/" + std::to_string(leaked) +
                               " ] && echo open || echo closed; ls /proc/$$/fd";
    const IvraProcessResult result = runShell(script);
    // Closed after the run, as the descriptor has to be open in the parent while the child starts.
    close(leaked);
    std::istringstream lines(result.stdoutString());
    std::string verdict;
    // The first line is the answer for the one descriptor opened above; the remaining lines are
    // plain numbers and catch others that slipped through.
    std::getline(lines, verdict);
    EXPECT_EQ(verdict, "closed");
    // The shell itself holds 0, 1 and 2; `ls` lists them plus its own
    // directory descriptor, which exists only inside `ls`.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(std::stoi(line), 3) << result.stdoutString();
    }
}

TEST(ProcessRunner, MissingExecutableGivesTheBilingualNotFoundError) {
    // Called once per language, so the message has to be built from the setting at the time of the
    // error. "no error" comes back if nothing was thrown and then fails the comparison.
    auto runMissing = [] {
        try {
            IvraProcessRunner::run("/nonexistent/ivra-tool", {"x"});
        } catch (const IvraProcessError& error) {
            EXPECT_EQ(error.kind(), IvraProcessError::Kind::binaryNotFound);
            EXPECT_EQ(error.name(), "/nonexistent/ivra-tool");
            return std::string(error.what());
        }
        return std::string("no error");
    };
    ivra::testing::ScratchFolder scratch;
    // Set before the language is changed, so that settings written under the config folder stay
    // out of the user's own. `scratch` is declared first and therefore outlives this override.
    ivra::testing::ScopedEnvironment config("XDG_CONFIG_HOME", scratch.path().string());
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
    EXPECT_EQ(runMissing(), "Required executable '/nonexistent/ivra-tool' was not found.");
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::tr);
    EXPECT_EQ(runMissing(), "Gerekli '/nonexistent/ivra-tool' aracı bulunamadı.");
    // Turkish is still set here: the exit code message stays English, while the cancelled message
    // is translated.
    EXPECT_STREQ(IvraProcessError::nonZeroExit(2, "").what(), "Process exited with code 2.");
    EXPECT_STREQ(IvraProcessError::cancelled().what(), "İşlem iptal edildi.");
    // The setting outlasts this test, and the next one expects "Operation cancelled." in English.
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
}

TEST(ProcessRunner, NonZeroExitMessageIsTheTrimmedStandardErrorOrTheCode) {
    // White space alone counts as no message and falls back to the code; otherwise both ends are
    // trimmed.
    const struct {
        const char* stderrText;
        const char* message;
    } cases[] = {
        {" \n\t\n", "Process exited with code 1."},
        {"", "Process exited with code 1."},
        {"  disk busy  \n", "disk busy"},
    };
    for (const auto& example : cases) {
        // `what()` points into a temporary error, which lives until the end of the statement, so
        // the comparison has to happen in the same expression.
        EXPECT_STREQ(IvraProcessError::nonZeroExit(1, example.stderrText).what(), example.message);
    }
    EXPECT_STREQ(IvraProcessError::cancelled().what(), "Operation cancelled.");
}

TEST(ProcessRunner, CancellingEndsAChildPromptlyAndThrowsCancelled) {
    auto token = std::make_shared<IvraProcessCancellation>();
    // The run blocks this thread, so the cancel has to come from another. The delay gives the
    // child time to start, and the copied pointer keeps the token alive for the thread.
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    try {
        IvraProcessRunner::run("/bin/sleep", {"60"}, std::nullopt, std::nullopt, true, token);
        ADD_FAILURE() << "expected cancelled";
    } catch (const IvraProcessError& error) {
        EXPECT_EQ(error.kind(), IvraProcessError::Kind::cancelled);
    }
    // Joined before the thread object goes out of scope, as destroying a joinable thread ends the
    // program.
    canceller.join();
    // Generous bound: it must end long before the 60 s, without a tight timing claim.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // A token cancelled beforehand starts nothing.
    EXPECT_THROW(runShell("exit 0", true, token), IvraProcessError);
}

TEST(ProcessRunner, CancelledRunDoesNotWaitForABackgroundProcessHoldingThePipes) {
    auto token = std::make_shared<IvraProcessCancellation>();
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        token->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    // The background sleep keeps both pipes open after the child itself is gone.
    EXPECT_THROW(runShell("sleep 8 & exec sleep 60", true, token), IvraProcessError);
    canceller.join();
    // The bound has to stay below the 8 s of the background sleep: a runner that waited for the
    // pipes to close would need at least that long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST(ProcessRunner, ChildThatIgnoresTerminationIsKilledAfterTheGrace) {
    auto token = std::make_shared<IvraProcessCancellation>();
    // Taken before the thread starts, so the measured time covers the 300 ms delay as well as the
    // grace. The delay also lets the shell set its trap; a signal that came sooner would end it at
    // once.
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        token->cancel();
    });
    // `exec` makes sleep the child itself, with SIGTERM still ignored.
    EXPECT_THROW(runShell("trap '' TERM; exec sleep 60", true, token), IvraProcessError);
    canceller.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Ending sooner would mean the child was killed without getting its grace.
    EXPECT_GE(elapsed, std::chrono::milliseconds(IvraProcessRunner::terminationGraceMilliseconds));
    // Well under the 60 s of the sleep, so the child was ended and did not simply finish.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

}  // namespace
