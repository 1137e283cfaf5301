#pragma once
// How long the desktop tests wait for the programs they drive, in one place.
// A bound here only ends a wait that would otherwise never end: each is far
// above what the step takes on an idle machine, so that it still holds on one
// whose every core is busy (the whole suite run in parallel beside a build),
// where a step can take many times as long and a tight bound fails a test
// whose program did nothing wrong.

#include <chrono>

namespace ivra::ui::testing {

using namespace std::chrono_literals;

/// A server the tests start (Xvfb, dbus-daemon) prints its display number or address.
inline constexpr std::chrono::milliseconds serverStartLimit = 30s;
/// A short command the tests run (xdotool, xwininfo, xdg-mime, import, convert) ends.
inline constexpr std::chrono::milliseconds commandLimit = 60s;
/// Text recognition reads one screenshot (tesseract on one thread; see `recognitionEnvironment`).
inline constexpr std::chrono::milliseconds recognitionLimit = 60s;
/// The program under test shows what it was asked for: a window mapped, a popup opened or
/// closed, a field focused, a state written.
inline constexpr std::chrono::milliseconds reactionLimit = 60s;

/// Tesseract asks OpenMP for a team of threads per core that spin while they wait for each
/// other: with every core busy one small reading then takes tens of seconds instead of half
/// a second. One thread reads the tests' small crops at once whatever the load.
inline constexpr const char* recognitionEnvironment = "OMP_THREAD_LIMIT=1";

}  // namespace ivra::ui::testing
