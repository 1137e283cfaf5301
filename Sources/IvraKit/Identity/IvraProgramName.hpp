#pragma once
// The name the running program shows for itself. Every program of the build is
// the product (IvraBundleInfo::main() gives the product's name, fixed when the
// build was configured); a test program that shows kit views names itself here
// once at start, and main() then gives that name as the display name.

#include <string>

namespace ivra {

void setProgramDisplayName(std::string name);

}  // namespace ivra
