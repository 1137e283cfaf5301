#pragma once
// The desktop program's entry: one instance per user session, the Qt
// application with its main queue, and one delegate kept for the process's life.

#include <memory>

#include "LumbraApp/App/LumbraAppDelegate.hpp"

namespace lumbra::app {

struct LumbraMain {
    LumbraMain() = delete;

    /// Keeps the delegate alive until the process ends.
    static std::unique_ptr<LumbraAppDelegate> strongDelegate;
    /// Builds the studio window's content; a plain page until the studio view is wired in.
    static LumbraAppDelegate::ContentFactory contentFactory;

    static int main(int argc, char** argv);
};

}  // namespace lumbra::app
