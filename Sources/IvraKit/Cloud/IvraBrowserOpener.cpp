#include "IvraKit/Cloud/IvraBrowserOpener.hpp"

#include <exception>
#include <thread>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/ProcessRunner.hpp"

namespace ivra::cloud {

bool isOpenableWebAddress(std::string_view address) {
    const auto parsed = url::parseUrl(address);
    if (!parsed || !parsed->scheme || !parsed->host || parsed->host->empty()) return false;
    const std::string scheme = asciiLowercased(*parsed->scheme);
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    const std::string host = asciiLowercased(*parsed->host);
    return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

void openWithXdgOpen(const std::string& url) {
    const auto program = IvraBinaryLocator::locate("xdg-open");
    if (!program) return;
    std::thread([program = *program, url] {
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
