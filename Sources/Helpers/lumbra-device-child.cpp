// The small program that opens or probes a block device for the studio and
// the tool, so that a device that does not answer keeps only this program
// waiting in the kernel (Platform/Devices/DeviceChild.hpp), and that makes the
// last close of the devices a quitting studio leaves (DeviceLastClose.hpp).

#include "Platform/Devices/DeviceChild.hpp"
#include "Platform/Devices/DeviceLastClose.hpp"

int main(int argc, char** argv) {
    if (argc > 1 && argv[1] == platform::deviceLastCloseCommand) return platform::deviceLastCloseMain(argc, argv);
    return platform::deviceChildMain(argc, argv);
}
