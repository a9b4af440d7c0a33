// SPDX-License-Identifier: MIT
// The version rule and the values of the capability record.
#include <gtest/gtest.h>

#include <cstdint>

#include "interface/capability.h"

namespace {

using namespace zr::interface;

TEST(VersionAccepted, MajorZeroWithAnyMinorOrExactlyOnePointZero) {
    struct Case {
        std::uint32_t major, minor;
        bool accepted;
    };
    const Case cases[] = {
        {0, 0, true},           {0, 7, true},           {0, 0xFFFFFFFFu, true},
        {1, 0, true},           {1, 1, false},          {1, 0xFFFFFFFFu, false},
        {2, 0, false},          {0xFFFFFFFFu, 0, false}, {0x80000000u, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(versionAccepted(c.major, c.minor), c.accepted) << c.major << "." << c.minor;
    }
}

// Slots 0 to 4, 6 and 16 hold 1; the other eleven hold 0.
TEST(AgreedSlotValue, TheEighteenSlots) {
    const std::uint32_t expected[ZRF_CAPABILITY_SLOTS] = {1, 1, 1, 1, 1, 0, 1, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 1, 0};
    for (unsigned slot = 0; slot < ZRF_CAPABILITY_SLOTS; ++slot) {
        EXPECT_EQ(agreedSlotValue(slot), expected[slot]) << "slot " << slot;
    }
}

TEST(AgreeCapabilities, FillsTheCallersRecordAndTheModulesOwn) {
    CapabilityRecord out;
    for (auto& slot : out.slots) slot = 0xA5A5A5A5u;
    agreeCapabilities(&out);
    for (unsigned slot = 0; slot < ZRF_CAPABILITY_SLOTS; ++slot) {
        EXPECT_EQ(out.slots[slot], agreedSlotValue(slot)) << "slot " << slot;
    }
    for (std::uint32_t kind = 0; kind <= 6; ++kind) {
        EXPECT_EQ(capabilitySlot(kind), agreedSlotValue(kind)) << "kind " << kind;
    }
    // No slot beyond the record.
    EXPECT_EQ(capabilitySlot(ZRF_CAPABILITY_SLOTS), 0u);
    EXPECT_EQ(capabilitySlot(0xFFFFFFFFu), 0u);

    // Agreeing without a record to copy into still sets the module's own.
    agreeCapabilities(nullptr);
    EXPECT_EQ(capabilitySlot(KIND_RGB24), 1u);
}

}  // namespace
