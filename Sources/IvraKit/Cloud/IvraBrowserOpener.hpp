#pragma once
// Opening an address in the user's default browser. Addresses come from the
// gateway's replies and the account profile, so only web pages are handed
// over: https, or http to this machine's loopback address.

#include <functional>
#include <string>
#include <string_view>

namespace ivra::cloud {

/// Hands one address to the browser; never throws, never waits for the browser.
using UrlOpener = std::function<void(const std::string& url)>;

/// https with a host, or http to this machine: `platform::isSecureOrLoopbackURL`.
bool isOpenableWebAddress(std::string_view address);

/// `xdg-open` with the address as its only argument, through the process
/// runner, on a thread of its own so a browser that keeps xdg-open waiting
/// blocks nobody.
void openWithXdgOpen(const std::string& url);

/// `opener` (or `openWithXdgOpen` when empty) for an openable address; others
/// are dropped. Returns whether the address was handed over.
bool openWebAddress(const UrlOpener& opener, const std::string& url);

}  // namespace ivra::cloud
