/*
 * Checks the errors built by the FileCarvingError factories: the kind, path and errno read back
 * from them, and fragments of the what() text, so wording outside those fragments can change
 * freely.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "LumbraCore/Engine/FileCarvingError.hpp"

namespace lumbra {
namespace {

TEST(FileCarvingError, CasesCarryTheirPayloadAndMessage) {
    const auto cannotOpen = FileCarvingError::cannotOpenSource("/dev/sdz", ENOENT);
    EXPECT_EQ(cannotOpen.kind(), FileCarvingError::Kind::cannotOpenSource);
    EXPECT_EQ(cannotOpen.path(), "/dev/sdz");
    EXPECT_EQ(cannotOpen.errnoValue(), ENOENT);
    const std::string message = cannotOpen.what();
    const std::string tail = "(/dev/sdz): " + std::string(std::strerror(ENOENT)) + ".";
    // Sizes are unsigned: with a shorter message the subtraction below would wrap and substr would
    // throw, so the test stops here first.
    ASSERT_GE(message.size(), tail.size());
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);

    const auto empty = FileCarvingError::emptySource("/tmp/zero.img");
    EXPECT_EQ(empty.kind(), FileCarvingError::Kind::emptySource);
    EXPECT_NE(std::string(empty.what()).find(": /tmp/zero.img"), std::string::npos);
    EXPECT_EQ(FileCarvingError::cancelled().kind(), FileCarvingError::Kind::cancelled);
    EXPECT_FALSE(std::string(FileCarvingError::cancelled().what()).empty());
}

// An open given up at its bound names the device, not a network connection.
TEST(FileCarvingError, AnOpenGivenUpAtItsBoundSaysTheDeviceDidNotAnswer) {
    // The error is a temporary that dies with this statement, so its text is copied into a string,
    // not kept as a pointer.
    const std::string message = FileCarvingError::cannotOpenSource("/dev/loop7", ETIMEDOUT).what();
    EXPECT_NE(message.find("(/dev/loop7): the device did not answer in time."), std::string::npos) << message;
    // A message holding both texts would pass the check above, so the system's own wording must
    // also be absent.
    EXPECT_EQ(message.find(std::strerror(ETIMEDOUT)), std::string::npos) << message;
}

}  // namespace
}  // namespace lumbra
