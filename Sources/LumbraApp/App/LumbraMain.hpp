#pragma once
// The desktop program's entry: one instance per user session, the Qt
// application with its main queue, and one delegate kept for the process's life.

#include <memory>

#include "LumbraApp/App/LumbraAppDelegate.hpp"

namespace lumbra::app {

struct LumbraMain {
    LumbraMain() = delete;

    /// The running program's delegate. `main` owns it on its stack: an exit()
    /// called from inside the event loop (Qt's, when the X display goes away)
    /// must not tear down windows on a dead display while Qt's own globals are
    /// destroyed around them.
    static LumbraAppDelegate* strongDelegate;
    /// Builds the studio window's content; a plain page until the studio view is wired in.
    static LumbraAppDelegate::ContentFactory contentFactory;

    static int main(int argc, char** argv);
};

}  // namespace lumbra::app
