// Tests of the OpenMAX IL platform layer on this machine: the record's 64-bit size, the error
// codes as the core's callers see them, the media framework's string and vector, and the fatal
// CHECK_EQ with its message.
#include <gtest/gtest.h>
#include <media/OMXPluginBase.h>
#include <media/foundation/ADebug.h>

#include <string>

#include "tests/platform/omx/record_layout.h"

namespace {

// Pins down the OpenMAX IL definitions and the small media framework types as other code relies on
// them. The record size is settled at compile time; error values, version byte order, string and
// vector behaviour and the fatal check run as separate tests that share no state. The size follows
// from 8 bytes of leading words plus 20 pointers of 8 bytes, 168 in all.
static_assert(sizeof(OMX_COMPONENTTYPE) == 168, "22 slots, the last 20 of them 64-bit pointers");

TEST(OmxTypes, ErrorCodesKeepTheirStandardValues) {
    struct {
        OMX_ERRORTYPE code;
        uint32_t value;
    } cases[] = {
        {OMX_ErrorNone, 0},
        {OMX_ErrorUndefined, 0x80001001},
        {OMX_ErrorComponentNotFound, 0x80001003},
        {OMX_ErrorInvalidComponent, 0x80001004},
        {OMX_ErrorBadParameter, 0x80001005},
        {OMX_ErrorNotImplemented, 0x80001006},
        {OMX_ErrorNoMore, 0x8000100E},
    };
    for (const auto &c : cases) EXPECT_EQ(static_cast<uint32_t>(c.code), c.value);
    EXPECT_EQ(sizeof(OMX_ERRORTYPE), 4u);
}

TEST(OmxTypes, VersionBytesReadMajorFirst) {
    OMX_VERSIONTYPE version;
    // The bytes are read through the union's storage, so this holds the field order in memory, not
    // just the field values.
    version.s = {OMX_VERSION_MAJOR, OMX_VERSION_MINOR, OMX_VERSION_REVISION, OMX_VERSION_STEP};
    const auto *bytes = reinterpret_cast<const unsigned char *>(&version);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 0);
}

TEST(OmxTypes, StringAndVectorHoldWhatIsAdded) {
    android::Vector<android::String8> roles;
    EXPECT_TRUE(roles.isEmpty());
    EXPECT_EQ(roles.add(android::String8("audio_decoder_aac")), 0);
    const char bounded[] = {'a', 'b', 'c', 'd'};
    // The array has no terminating zero, so the length argument alone ends the string after "ab".
    // add returns the index of the new element, hence 0, 1, 2.
    EXPECT_EQ(roles.add(android::String8(bounded, 2)), 1);
    EXPECT_EQ(roles.add(android::String8(nullptr)), 2);
    ASSERT_EQ(roles.size(), 3u);
    EXPECT_STREQ(roles[0].string(), "audio_decoder_aac");
    EXPECT_STREQ(roles.itemAt(1).string(), "ab");
    EXPECT_TRUE(roles[2].isEmpty());
    EXPECT_TRUE(roles[0] == "audio_decoder_aac");
    roles.clear();
    EXPECT_EQ(roles.size(), 0u);
}

TEST(OmxTypesDeathTest, CheckEqAbortsWithBothValues) {
    OMX_ERRORTYPE err = OMX_ErrorNone;
    CHECK_EQ(err, OMX_ErrorNone);  // equal: nothing happens
    err = OMX_ErrorUndefined;
    // The values are printed as signed numbers: 0x80001001 is 4097 - 2147483648 = -2147479551.
    EXPECT_DEATH(CHECK_EQ(err, OMX_ErrorNone),
                 "CHECK_EQ\\( err,OMX_ErrorNone\\) failed: -2147479551 vs\\. 0");
    OMX_U32 numRoles = 1, numRoles2 = 3;
    EXPECT_DEATH(CHECK_EQ(numRoles, numRoles2),
                 "CHECK_EQ\\( numRoles,numRoles2\\) failed: 1 vs\\. 3");
}

}  // namespace
