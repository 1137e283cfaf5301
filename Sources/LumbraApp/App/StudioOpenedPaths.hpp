#pragma once
// Paths as they arrive from outside (the command line, URLs, the session bus,
// drops) keep their bytes: a file name need not be UTF-8, and one that is not
// must still name its file when it is opened.

#include <optional>
#include <string>
#include <string_view>

namespace lumbra::app {

/// The path a local "file:" URL names, its escapes decoded to bytes; none for
/// another scheme, another host, a malformed escape or a NUL byte.
std::optional<std::string> localPathOfFileURL(std::string_view url);

/// An argument as it crosses the session bus, which carries UTF-8 only: a path
/// becomes a "file:" URL and a URL has its bytes above ASCII escaped, so that
/// every name arrives byte for byte.
std::string openedArgumentForBus(const std::string& argument);

}  // namespace lumbra::app
