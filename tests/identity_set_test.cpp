#include "fileio/identity_set.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

file_identity file(std::uint64_t volume, std::uint64_t number) {
    file_identity identity;
    identity.volume = volume;
    identity.file = number;
    identity.known = true;
    identity.regular = true;
    return identity;
}

// File numbers as filesystems hand them out: runs of neighbours, and numbers that share their
// low bits (so land on one slot before mixing); the same numbers on another volume are other files.
TEST(IdentitySet, HoldsWhatWasAddedAndNothingElse) {
    identity_set set;
    EXPECT_FALSE(holds(set, file(1, 1)));
    for (std::uint64_t n = 0; n < 500; ++n) {
        ASSERT_TRUE(add(set, file(7, 1000 + n)));
        ASSERT_TRUE(add(set, file(7, n << 20)));
    }
    for (std::uint64_t n = 0; n < 500; ++n) {
        EXPECT_TRUE(holds(set, file(7, 1000 + n))) << n;
        EXPECT_TRUE(holds(set, file(7, n << 20))) << n;
        EXPECT_FALSE(holds(set, file(8, 1000 + n))) << n;
        EXPECT_FALSE(holds(set, file(7, (n << 20) + 1))) << n;
    }
    EXPECT_FALSE(holds(set, file(7, 1500)));
    EXPECT_EQ(set.slots.size(), IDENTITY_SLOTS);
}

TEST(IdentitySet, AFileAddedTwiceTakesOneSlotAndADeviceNone) {
    identity_set set;
    ASSERT_TRUE(add(set, file(3, 42)));
    ASSERT_TRUE(add(set, file(3, 42)));
    EXPECT_EQ(set.count, 1u);
    file_identity device;  // known is false: no file of a set
    device.file = 42;
    device.volume = 3;
    ASSERT_TRUE(add(set, device));
    EXPECT_FALSE(holds(set, device));
    EXPECT_EQ(set.count, 1u);
}

// Every member a set can have fits (the index, 999 parts, the sums file, and as many looked at
// before the run); past half the table, add refuses instead of slowing down.
TEST(IdentitySet, TakesEveryMemberOfASetAndRefusesWhenFull) {
    identity_set set;
    for (std::uint64_t n = 0; n < IDENTITY_SLOTS / 2; ++n)
        ASSERT_TRUE(add(set, file(1, n * 4096))) << n;
    EXPECT_FALSE(add(set, file(1, 1)));
    EXPECT_TRUE(add(set, file(1, 4096)));  // already there
    EXPECT_TRUE(holds(set, file(1, (IDENTITY_SLOTS / 2 - 1) * 4096)));
    EXPECT_FALSE(holds(set, file(1, 1)));
}

}  // namespace
