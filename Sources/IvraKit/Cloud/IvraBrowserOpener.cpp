/*
 * Filters web addresses, then hands each accepted one to the supplied opener or, without one, to
 * xdg-open on a background thread whose outcome is not reported back.
 */
#include "IvraKit/Cloud/IvraBrowserOpener.hpp"

#include <exception>
#include <thread>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "Platform/Http/HttpUrl.hpp"

namespace ivra::cloud {

bool isOpenableWebAddress(std::string_view address) { return platform::isSecureOrLoopbackURL(address); }

void openWithXdgOpen(const std::string& url) {
    const auto program = IvraBinaryLocator::locate("xdg-open");
    if (!program) return;
    // Program and address are captured by copy because the detached thread can outlive this call.
    std::thread([program = *program, url] {
        // An exception escaping a thread's function would terminate the whole process.
        try {
            IvraProcessRunner::run(program, {url});
        } catch (const std::exception&) {
            // Nothing to tell: the user sees no browser and can try again.
        }
    }).detach();
}

bool openWebAddress(const UrlOpener& opener, const std::string& url) {
    if (!isOpenableWebAddress(url)) return false;
    if (opener) {
        opener(url);
    } else {
        openWithXdgOpen(url);
    }
    return true;
}

}  // namespace ivra::cloud
