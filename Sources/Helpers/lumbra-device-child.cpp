// The small program that opens or probes a block device for the studio and
// the tool, so that a device that does not answer keeps only this program
// waiting in the kernel (Platform/Devices/DeviceChild.hpp).

#include "Platform/Devices/DeviceChild.hpp"

int main(int argc, char** argv) { return platform::deviceChildMain(argc, argv); }
