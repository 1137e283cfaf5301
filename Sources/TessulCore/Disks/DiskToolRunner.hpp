#pragma once
// How the disk services run their tools: one narrow call, so tests can hand
// in a recording fake.

#include "Platform/Process/ChildProcess.hpp"

namespace tessul {

/// The runner every disk-service tool run goes through by default: no working
/// folder, no environment overlay, all of standard output kept.
platform::CommandRunner defaultCommandRunner();

}  // namespace tessul
