#include "TessulCore/Disks/DiskToolRunner.hpp"

namespace tessul {

platform::CommandRunner defaultCommandRunner() { return &platform::runCommand; }

}  // namespace tessul
