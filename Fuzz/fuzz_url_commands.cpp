// Feeds arbitrary text to the two URL grammars: the recovery app's "lumbra:"
// commands and the disk utility's commands. Neither may throw.

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "LumbraCore/Services/RescueURLCommand.hpp"
#include "TessulCore/Models/DiskURLCommand.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = lumbra::fuzz::textOf(data, size);
    (void)lumbra::RescueURLCommand::parse(text);
    (void)tessul::DiskURLCommand::parse(text);
    return 0;
}
