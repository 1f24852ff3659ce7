/*
 * Exercises UniqueFd's ownership of one descriptor, judged by probing the raw number with fcntl
 * after the wrapper is done with it. Destruction, move assignment and reset close what was held.
 * Move construction and release hand the descriptor on without closing it. Any negative value
 * reads back as empty, -1.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "core/UniqueFd.h"

namespace {

using zentrav::UniqueFd;

// True while fd names an open descriptor of this process.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// O_CLOEXEC keeps these descriptors out of any child process the test binary starts.
int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFdTest, ClosesOnDestruction) {
    int raw = -1;
    {
        UniqueFd fd(OpenNull());
        raw = fd.get();
        ASSERT_TRUE(fd.valid());
        ASSERT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));
}

TEST(UniqueFdTest, MoveTransfersOwnershipOnce) {
    UniqueFd first(OpenNull());
    const int raw = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): checking the moved-from state
    EXPECT_EQ(second.get(), raw);

    UniqueFd third(OpenNull());
    const int replaced = third.get();
    third = std::move(second);
    // No descriptor is opened between the assignment and this check, so the number cannot have
    // been reused and read as open again.
    EXPECT_FALSE(IsOpen(replaced)) << "the descriptor a move assignment replaces is closed";
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
}

TEST(UniqueFdTest, ReleaseGivesUpWithoutClosing) {
    UniqueFd fd(OpenNull());
    const int raw = fd.release();
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(fd.get(), -1);
    EXPECT_TRUE(IsOpen(raw));
    ::close(raw);
}

TEST(UniqueFdTest, ResetClosesTheOldDescriptor) {
    UniqueFd fd(OpenNull());
    const int first = fd.get();
    const int second = OpenNull();
    fd.reset(second);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_EQ(fd.get(), second);
    fd.reset();
    EXPECT_FALSE(IsOpen(second));
    // The wrapper also converts to bool, false once it is empty.
    EXPECT_FALSE(fd);
}

TEST(UniqueFdTest, NegativeMeansEmpty) {
    // A negative value such as -5 is stored as the empty -1, not as given.
    UniqueFd fd(-5);
    EXPECT_FALSE(fd.valid());
    EXPECT_EQ(fd.get(), -1);
}

}  // namespace
