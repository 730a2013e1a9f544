// Tests of the role buffers the media plug-ins lend a core: every allocation failure is reported
// and leaks nothing (the leak checker watches), a count beyond belief allocates nothing, and
// appending reads no further than the buffers allocated nor past the end of any one of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "media/omx_core_binding.h"
#include "tests/support/fault_injection.h"

namespace {

using android::OmxRoleBuffers;

TEST(OmxRoleBuffers, EveryAllocationFailureIsReported) {
    auto &faults = tavi::test::allocFaults();
    for (long n = 0;; n++) {
        OmxRoleBuffers buffers(tavi::test::faultyMalloc);
        faults.failOnce(n);
        const bool made = buffers.allocate(3);
        const bool refused = faults.failed();
        faults.disarm();
        EXPECT_EQ(made, !refused) << n;
        if (!refused) {
            EXPECT_EQ(n, 4);  // the array and three buffers
            EXPECT_EQ(buffers.count(), 3u);
            break;
        }
        ASSERT_LT(n, 10);
    }
}

TEST(OmxRoleBuffers, CountsBeyondBeliefAllocateNothing) {
    auto &faults = tavi::test::allocFaults();
    for (OMX_U32 count : {android::kOmxMaxRoles + 1, 0xFFFFFFFFu}) {
        OmxRoleBuffers buffers(tavi::test::faultyMalloc);
        faults.failFrom(1000);
        EXPECT_FALSE(buffers.allocate(count));
        EXPECT_EQ(faults.seen(), 0);
        faults.disarm();
    }
    OmxRoleBuffers most;
    EXPECT_TRUE(most.allocate(android::kOmxMaxRoles));
    EXPECT_FALSE(most.allocate(1));  // one allocation per set of buffers
}

TEST(OmxRoleBuffers, AppendingStaysWithinTheBuffers) {
    OmxRoleBuffers buffers;
    ASSERT_TRUE(buffers.allocate(2));
    snprintf(reinterpret_cast<char *>(buffers.entries()[0]), OMX_MAX_STRINGNAME_SIZE, "%s",
             "audio_decoder.aac");
    memset(buffers.entries()[1], 'x', OMX_MAX_STRINGNAME_SIZE);  // no terminating NUL
    android::Vector<android::String8> roles;
    ASSERT_TRUE(buffers.appendTo(&roles, 5));
    ASSERT_EQ(roles.size(), 2u);
    EXPECT_STREQ(roles[0].string(), "audio_decoder.aac");
    EXPECT_EQ(roles[1].length(), static_cast<size_t>(OMX_MAX_STRINGNAME_SIZE));
    android::Vector<android::String8> first;
    ASSERT_TRUE(buffers.appendTo(&first, 1));
    EXPECT_EQ(first.size(), 1u);
}

}  // namespace
