// Tests of the attestation client against the secure-environment stand-in: each command as the
// stand-in received it, the order of load, bandwidth votes, send and unload, nothing left behind
// on success or on any injected failure, replies the secure side got wrong, and the key save and
// test entries end to end.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "attest/tz/tz_attest.h"
#include "tests/attest/attest_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::qsee::Step;
using tavi::test::LogCapture;
using namespace tavi::test::attest;
using Events = std::vector<std::string>;

// Twenty bytes, the size of a SHA-1 digest, all different so that a shifted or shortened copy
// shows up in a comparison.
const Bytes kValue = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// Stores v in the host's byte order. memcpy makes any alignment fine, but nothing checks the
// range: offset + 4 must not exceed the span's size.
void setWord(std::span<uint8_t> bytes, size_t offset, uint32_t v) { memcpy(&bytes[offset], &v, 4); }

// Builds the 64-byte image of a modified command: id at 0, 0x10000 at 12, param at 16, length at
// 20, inline bytes from 24, zero elsewhere. An extend of PCR 10 has the words 11, 0, 0, 0x10000,
// 10, 20 and then the value in bytes 24 to 43. inline20 may hold at most 40 bytes, or the copy
// would run past the end.
Bytes modifiedRequest(uint32_t id, uint32_t param, uint32_t length, const Bytes &inline20) {
    Bytes b(64, 0);
    setWord(b, 0, id);
    setWord(b, 12, 0x10000);
    setWord(b, 16, param);
    setWord(b, 20, length);
    std::copy(inline20.begin(), inline20.end(), b.begin() + 24);
    return b;
}

// The full event list of one successful modified command. The buffer is allocated after the
// bandwidth vote goes up and freed before it goes down, and the unload comes last. Since the whole
// list is compared, an extra or misplaced step fails the test.
const Events kModifiedEvents(uint32_t id) {
    return {"start mlserverapp", "bandwidth 1", "ion_alloc", "send_modified " + std::to_string(id),
            "ion_free",          "bandwidth 0", "shutdown"};
}

class TzClient : public ::testing::Test {
  protected:
    // scratch_ and log_ are built before this runs, so descriptors they hold open belong to the
    // baseline.
    void SetUp() override { descriptors_ = openDescriptors(); }
    void TearDown() override {
        EXPECT_EQ(tavi::qsee::liveInstances(), 0);
        EXPECT_EQ(tavi::qsee::liveIonBuffers(), 0);
        EXPECT_EQ(tavi::qsee::dirtyIonFrees(), 0) << "an ION buffer was freed with data in it";
        EXPECT_EQ(openDescriptors(), descriptors_) << "a descriptor was left open";
        tavi::qsee::reset();
    }
    Scratch scratch_;
    LogCapture log_;
    int descriptors_ = 0;
};

// One row of the command table. request is the whole expected image, and its first byte also
// supplies the id for the expected events.
struct CommandCase {
    const char *name;
    std::function<int()> run;
    bool modified;
    Bytes request;
    const char *passLine;
};

TEST_F(TzClient, EachCommandReachesTheSecureSideByteForByte) {
    // Static storage lets the capture-less lambdas below use these buffers.
    static uint8_t out[20], sig[256], info[48], key[32];
    // encrypt_keys returns the number of bytes saved, not 0, so its row turns 32 into 0 to fit the
    // common check.
    const CommandCase cases[] = {
        {"extend", [] { return TPM_Extend(kValue.data(), 10); }, true,
         modifiedRequest(11, 10, 20, kValue), "send modified cmd CLIENT_CMD_TPM_EXTEND: pass"},
        {"write", [] { return TPM_writePCR(kValue.data(), 3); }, true,
         modifiedRequest(9, 3, 20, kValue), "send modified cmd CLIENT_CMD_WRITE_PCR: pass"},
        {"read", [] { return TPM_readPCR(out, 7); }, true, modifiedRequest(10, 7, 20, Bytes(20, 0)),
         "send modified cmd CLIENT_CMD_READ_PCR: pass"},
        {"quote", [] { return TPM_Quote(kValue.data(), 10, sig, info); }, true,
         modifiedRequest(15, 10, 20, kValue), "send modified cmd CLIENT_CMD_QUOTE: pass"},
        {"save key", [] { return encrypt_keys(key, sizeof key, out) == 32 ? 0 : -1; }, true,
         modifiedRequest(13, 0, 32, Bytes(20, 0)), "send modified cmd CLIENT_CMD_SAVE_KEY: pass"},
        {"verify", [] { return mirrorlink_verify_keys(); }, false,
         [] {
             // The plain command sets its id and nothing else; it has no length or parameter
             // words.
             Bytes b(64, 0);
             b[0] = 6;
             return b;
         }(),
         "send modified cmd CLIENT_CMD_VERIFY_KEY: pass"},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        tavi::qsee::reset();
        log_.clear();
        ASSERT_EQ(c.run(), 0) << log_.dump();
        auto requests = tavi::qsee::requests();
        // Fatal on purpose, since requests[0] below needs an element.
        ASSERT_EQ(requests.size(), 1u);
        const auto &r = requests[0];
        EXPECT_EQ(r.modified, c.modified);
        EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.end()), c.request);
        EXPECT_TRUE(r.bandwidthHigh);
        // The ids are below 256 and the word is stored little-endian, so byte 0 is the whole id:
        // 11 is 0B 00 00 00.
        uint32_t id = c.request[0];
        if (c.modified) {
            // The first two entries give the same buffer's descriptor for the words at offsets 4
            // and 8, which the recorded request shows as zero. The other two entries stay unused,
            // with descriptor 0.
            EXPECT_GT(r.ion[0].fd, 0);
            EXPECT_EQ(r.ion[0].cmd_buf_offset, 4u);
            EXPECT_EQ(r.ion[1].fd, r.ion[0].fd);
            EXPECT_EQ(r.ion[1].cmd_buf_offset, 8u);
            EXPECT_EQ(r.ion[2].fd, 0);
            EXPECT_EQ(r.ion[3].fd, 0);
            EXPECT_NE(r.ionToken, 0u);
            EXPECT_EQ(tavi::qsee::events(), kModifiedEvents(id));
        } else {
            // A plain command shares no buffer, so no ION events appear between the two votes.
            EXPECT_EQ(tavi::qsee::events(), (Events{"start mlserverapp", "bandwidth 1", "send 6",
                                                    "bandwidth 0", "shutdown"}));
        }
        EXPECT_TRUE(log_.contains("Start app: pass"));
        EXPECT_TRUE(log_.contains("Loading app -mlserverapp succeded"));
        EXPECT_TRUE(log_.contains(c.passLine)) << log_.dump();
        EXPECT_TRUE(log_.contains("shutdown app: pass"));
    }
}

struct FaultCase {
    Step step;
    int expected;         // the operation's result
    const char *line;     // a log line the failure gives
    const char *printed;  // what it prints on standard output, if anything
    bool sent;            // whether the command reached the secure side
};

TEST_F(TzClient, EveryInjectedFailureIsReportedAndLeavesNothingBehind) {
    const FaultCase cases[] = {
        {Step::Start, -1, "Start app: fail", "qsc_start_app: Loading app -mlserverapp failed",
         false},
        {Step::Shutdown, 0, "   Failed to shutdown app: -1",
         "qsc_shutdown_app: Shutdown app failed with ret = -1", true},
        {Step::SendModified, -1, "send modified cmd : fail", nullptr, true},
        {Step::Bandwidth, 0, "send modified cmd CLIENT_CMD_TPM_EXTEND: pass", nullptr, true},
        {Step::IonAlloc, -1, "Error::Error while trying to allocate data\n",
         "qsc_ION_memalloc: Error while trying to allocate data", false},
        {Step::IonAllocNullHandle, -1, "Error::ION alloc data returned a NULL\n",
         "qsc_ION_memalloc: Error:: ION alloc data returned a NULL", false},
        {Step::IonMap, -1, "Error::Failed doing ION_IOC_MAP call\n",
         "qsc_ION_memalloc: Error:: Failed doing ION_IOC_MAP call", false},
        {Step::IonMapReadOnly, -1, "Error::ION MMAP failed\n",
         "qsc_ION_memalloc: Error:: ION MMAP failed", false},
        {Step::IonFree, 1, "return value of dealloc is -1",
         "qsc_issue_send_modified_cmd_req::fail dealloc is -1", true},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        tavi::qsee::reset();
        log_.clear();
        tavi::qsee::failStep(c.step);
        // The client reports some failures on standard output as well as in the log, so both are
        // checked, and the capture spans just the one call.
        testing::internal::CaptureStdout();
        int rc = TPM_Extend(kValue.data(), 10);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, c.expected) << log_.dump();
        EXPECT_TRUE(log_.contains(c.line)) << log_.dump();
        if (c.printed != nullptr) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        }
        // A failed start ends the operation before any send is tried, so it has its own line
        // instead. The result 1 of a failed free does count here.
        if (c.expected != 0 && c.step != Step::Start) {
            EXPECT_TRUE(log_.contains("send modified cmd : fail"));
        }
        EXPECT_EQ(tavi::qsee::requests().size(), c.sent ? 1u : 0u);
        Events events = tavi::qsee::events();
        size_t loads = std::count(events.begin(), events.end(), "start mlserverapp");
        size_t unloads = std::count(events.begin(), events.end(), "shutdown");
        EXPECT_EQ(loads, 1u);
        // An application that never started must not be unloaded. After each other fault there is
        // exactly one attempt, and an attempt that fails is recorded too.
        EXPECT_EQ(unloads, c.step == Step::Start ? 0u : 1u);
        // Checked in the loop as well as in TearDown() so that a leak is reported with the step
        // that caused it.
        EXPECT_EQ(tavi::qsee::liveInstances(), 0);
        EXPECT_EQ(tavi::qsee::liveIonBuffers(), 0);
    }
}

TEST_F(TzClient, PlainSendFailureAndMissingIonDevice) {
    tavi::qsee::failStep(Step::SendCmd, EPERM);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mirrorlink_verify_keys(), -1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("qsc_issue_send_cmd_req: Send command failed with ret = -1"),
              std::string::npos);
    EXPECT_TRUE(log_.contains("send modified cmd : fail"));
    // The application is unloaded even though its command failed.
    EXPECT_EQ(tavi::qsee::events().back(), "shutdown");

    tavi::qsee::reset();
    // The device path comes from the environment, and a node that does not exist makes the open
    // itself fail, which happens before any allocation is tried.
    setenv("TAVI_ION_DEVICE", (scratch_.root() + "/no-such-node").c_str(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(TPM_writePCR(kValue.data(), 1), -1);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("qsc_ION_memalloc: Error:: Cannot open ION device"), std::string::npos);
    EXPECT_TRUE(log_.contains("Error allocating memory in ion\n"));
    EXPECT_TRUE(tavi::qsee::requests().empty());
}

// A reply hook that sets the reply's size word (modified commands) and its result word.
void overrideReply(uint32_t size, uint32_t result) {
    // The hook captures both words by value because it runs after this function has returned. It
    // applies to each later command until it is replaced, so a test that needs ordinary replies
    // again has to remove it.
    tavi::qsee::setReplyHook([=](uint32_t, std::span<uint8_t> reply, std::span<uint8_t>) {
        setWord(reply, 0, size);
        setWord(reply, 4, result);
    });
}

TEST_F(TzClient, ReplySizesAboveTheCallersBufferCopyNothing) {
    uint8_t out[20];
    // 21 is the first size too large for the 20-byte buffer. 0xFFFFFFFF would be -1 in a signed
    // comparison and would slip under the limit, so the size has to be compared unsigned. 20 and 0
    // lie within the limit and are accepted.
    struct Case {
        uint32_t size;
        int expected;
    } reads[] = {{21, -1}, {56, -1}, {0xFFFFFFFF, -1}, {20, 0}, {0, 0}};
    for (const Case &c : reads) {
        SCOPED_TRACE(c.size);
        // The filler differs from the zeros of an unwritten PCR, so an untouched buffer can be
        // told from a copied reply.
        memset(out, 0xEE, sizeof out);
        overrideReply(c.size, 0);
        EXPECT_EQ(TPM_readPCR(out, 4), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(Bytes(out, out + 20), Bytes(20, 0xEE));
            EXPECT_TRUE(log_.contains("exceeds the 20-byte buffer")) << log_.dump();
        } else {
            // This holds for the row of size 0 too: all 20 bytes are replaced, so the size word
            // does not decide how many the caller gets.
            EXPECT_EQ(Bytes(out, out + 20), Bytes(20, 0));  // PCR 4 was never written
        }
    }

    uint8_t sig[256], info[48];
    // A quote returns 256 signature bytes and 48 information bytes, 304 in all, so 305 is the
    // first size refused.
    for (uint32_t size : {305u, 0x10000u}) {
        memset(sig, 0xEE, sizeof sig);
        overrideReply(size, 0);
        EXPECT_EQ(TPM_Quote(kValue.data(), 10, sig, info), -1);
        EXPECT_EQ(Bytes(sig, sig + 256), Bytes(256, 0xEE));
    }

    Bytes key(32, 0x5A);
    uint8_t digest[20];
    // encrypt_keys works on the key in place, so copying a bad reply would destroy the caller's
    // key bytes. The digest starts as 0xEE to show that a failed save really clears it.
    memset(digest, 0xEE, sizeof digest);
    overrideReply(33, 0);
    EXPECT_EQ(encrypt_keys(key.data(), 32, digest), -1);
    EXPECT_EQ(key, Bytes(32, 0x5A)) << "the caller's key material was overwritten";
    EXPECT_EQ(Bytes(digest, digest + 20), Bytes(20, 0)) << "a failed save leaves zeros";
}

TEST_F(TzClient, ResultWordsReachTheirCallers) {
    uint8_t sig[256], info[48];
    overrideReply(304, 5);
    // 304 is an accepted size, so the 5 can come only from the result word, and it comes back
    // unchanged instead of as -1.
    EXPECT_EQ(TPM_Quote(kValue.data(), 10, sig, info), 5);

    tavi::qsee::setReplyHook(
        [](uint32_t, std::span<uint8_t> reply, std::span<uint8_t>) { setWord(reply, 4, 7); });
    EXPECT_EQ(mirrorlink_verify_keys(), 7);  // word 1, not the stand-in's status word 0
    tavi::qsee::setReplyHook(nullptr);
    EXPECT_EQ(mirrorlink_verify_keys(), 0);
    scratch_.putKeys(keyPair(0).privatePem, keyPair(1).publicPem);
    EXPECT_NE(mirrorlink_verify_keys(), 0) << "a key pair that does not match";
    unlink((scratch_.store() + "/attest_key.pem").c_str());
    EXPECT_NE(mirrorlink_verify_keys(), 0) << "no private key";
    EXPECT_TRUE(log_.contains("mirrorlink_verify_keys start"));
}

TEST_F(TzClient, PcrCommandsTheApplicationRefusesReturnItsResultWord) {
    // The application holds PCRs 0 to 23: index 24 is refused with its bad-request word 0x10
    // after a send that itself succeeded.
    constexpr int kRefused = 0x10;
    const Bytes value(20, 0x5C);
    uint8_t out[20];
    struct Case {
        const char *name;
        // Takes the index so that the same command runs with 24, just outside the range, and with
        // 23, the last one inside.
        std::function<int(int)> run;
    } cases[] = {
        {"extend", [&](int index) { return TPM_Extend(value.data(), index); }},
        {"write", [&](int index) { return TPM_writePCR(value.data(), index); }},
        {"read", [&](int index) { return TPM_readPCR(out, index); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.run(24), kRefused);
        EXPECT_EQ(Bytes(out, out + 20), Bytes(20, 0xEE)) << "a refused read copied its reply";
        EXPECT_EQ(c.run(23), 0);
        // A refusal is an ordinary reply, so the application must be unloaded after it as after a
        // success.
        EXPECT_EQ(tavi::qsee::liveInstances(), 0);
    }
    // What the accepted commands did is there: 23 was extended from zero, then written over.
    EXPECT_EQ(TPM_readPCR(out, 23), 0);
    EXPECT_EQ(Bytes(out, out + 20), value);
    // The neighbouring PCR is still zero, so the commands for 23 did not land one index too low.
    EXPECT_EQ(TPM_readPCR(out, 22), 0);
    EXPECT_EQ(Bytes(out, out + 20), Bytes(20, 0));

    // Any non-zero result word is passed on, also with a reply that carries data.
    overrideReply(20, 0x13);
    memset(out, 0xEE, sizeof out);
    // 0x13 differs from the application's own 0x10, so it can come only from the hook.
    EXPECT_EQ(TPM_readPCR(out, 1), 0x13);
    // The size 20 would fit, so it is the non-zero result alone that holds back the copy.
    EXPECT_EQ(Bytes(out, out + 20), Bytes(20, 0xEE));
    EXPECT_EQ(TPM_Extend(value.data(), 1), 0x13);
    tavi::qsee::setReplyHook(nullptr);
}

TEST_F(TzClient, KeySaveEncryptsInPlaceAndWipesTheSharedBuffer) {
    Bytes plain(32);
    // The cast wraps above 255: index 24 gives 264, stored as 8. As 11 is odd, all 32 bytes still
    // differ.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 11);
    Bytes key = plain;
    uint8_t digest[20] = {};
    EXPECT_EQ(encrypt_keys(key.data(), 32, digest), 32);
    Bytes d(digest, digest + 20);
    EXPECT_NE(key, plain);
    // The digest covers the plain key, not the encrypted bytes that replace it in the same buffer.
    // Decryption below takes the digest as well, so a caller has to keep both.
    EXPECT_EQ(d, sha1(plain));
    EXPECT_EQ(decryptSaved(key, d), plain);
    // TearDown checks that the buffer reached its free zeroed.

    Bytes big(65537, 1);
    // Empties the event list of the successful save above, so that the checks below see just the
    // refused calls.
    tavi::qsee::reset();
    EXPECT_EQ(encrypt_keys(big.data(), 65537, digest), -1);
    EXPECT_TRUE(tavi::qsee::events().empty()) << "refused before the app was loaded";
    EXPECT_EQ(encrypt_keys(nullptr, 16, digest), -1);
    EXPECT_EQ(encrypt_keys(key.data(), 16, nullptr), -1);
    EXPECT_TRUE(tavi::qsee::events().empty());

    Bytes full(65536, 0x33);
    // 65536 is the largest size accepted, one below the refused 65537, and it must come back
    // whole.
    EXPECT_EQ(encrypt_keys(full.data(), 65536, digest), 65536);
    EXPECT_EQ(decryptSaved(full, Bytes(digest, digest + 20)), Bytes(65536, 0x33));
}

TEST_F(TzClient, NullArgumentsAndHandles) {
    uint8_t buf[256];
    EXPECT_EQ(TPM_Extend(nullptr, 1), -1);
    EXPECT_EQ(TPM_writePCR(nullptr, 1), -1);
    EXPECT_EQ(TPM_readPCR(nullptr, 1), -1);
    EXPECT_EQ(TPM_Quote(kValue.data(), 1, nullptr, buf), -1);
    EXPECT_TRUE(tavi::qsee::events().empty());

    testing::internal::CaptureStdout();
    QSEECom_handle *none = nullptr;
    // Shutting down a null handle counts as nothing to do and gives 0, whereas allocating for a
    // null handle is an error and gives -1. Both print a line.
    EXPECT_EQ(qsc_shutdown_app(&none), 0);
    EXPECT_EQ(qsc_ION_memalloc(nullptr, 4096), -1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log_.contains("cannot shutdown as the handle is NULL"));
    EXPECT_NE(printed.find("qsc_shutdown_app:cannot shutdown as the handle is NULL"),
              std::string::npos);
    EXPECT_NE(printed.find("qsc_ION_memalloc: Error:: null handle received"), std::string::npos);
}

TEST_F(TzClient, HexStrings) {
    const uint8_t bytes[] = {0x0A, 0xFF};
    // Two digits for each of the 2 bytes and one terminator: 2 * 2 + 1 = 5.
    char text[5];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(bytesToHexString(bytes, 2, text), 0);
    // Both strings are built with an explicit length of 5, so the terminator is compared too; a C
    // string comparison would stop before it. 0x0A must keep its leading zero.
    EXPECT_EQ(std::string(text, 5), std::string("0AFF\0", 5));
    EXPECT_EQ(bytesToHexString(nullptr, 2, text), -1);
}

TEST_F(TzClient, TestEntriesPrintTheirLines) {
    // The test entries are only in the shipped library, which has a main() of its own.
    void *lib = dlopen(LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // A lookup through this handle finds the library's main, not the one of the running test
    // program.
    auto entry = reinterpret_cast<int (*)(int, char **)>(dlsym(lib, "main"));
    auto keysTest = reinterpret_cast<int (*)(const char *)>(dlsym(lib, "encrypt_keys_test"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(keysTest, nullptr);

    char name[] = "kve_tz_attest";
    char *noArgs[] = {name, nullptr};
    testing::internal::CaptureStdout();
    // Without a file name the entry still runs its quote, then prints the usage line and returns
    // -1.
    EXPECT_EQ(entry(1, noArgs), -1);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("TPM_Quote result = 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("usage kve_tz_attest <filename>"), std::string::npos);

    std::string file = scratch_.root() + "/keys.bin";
    // 18 is not a multiple of 16, yet the result below keeps that size, so the saved data is not
    // padded.
    tavi::test::put(file.c_str(), std::string(18, '\x01'));
    char *withFile[] = {name, file.data(), nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(entry(2, withFile), 0);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("encrypt_keys_test: file size is 18 bytes\n"), std::string::npos);
    EXPECT_NE(printed.find("\nresult size = 18\n"), std::string::npos) << printed;
    size_t hash = printed.find("\n[output Hash]");
    ASSERT_NE(hash, std::string::npos);
    size_t bytes = 0;
    // Each dumped byte is printed as 0x, two digits and a comma, so the comma sits 4 characters
    // after the start of the match. The search covers both the saved data and the digest.
    for (size_t at = printed.find("0x"); at != std::string::npos; at = printed.find("0x", at + 1)) {
        ++bytes;
        EXPECT_EQ(printed[at + 4], ',');  // two digits, a leading 0 below 16
    }
    EXPECT_EQ(bytes, 18u + 20u);
    // hash is the position of the line break before the heading, so that break is one of the two
    // counted.
    EXPECT_EQ(std::count(printed.begin() + long(hash), printed.end(), '\n'), 2)
        << "20 digest bytes make one full line of 16 and a part line";

    testing::internal::CaptureStdout();
    EXPECT_EQ(keysTest(nullptr), -1);
    EXPECT_EQ(keysTest((scratch_.root() + "/absent").c_str()), -1);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("filename is NULL"), std::string::npos);
    EXPECT_NE(printed.find("file open error ("), std::string::npos);
    // Must follow the last call through entry and keysTest, whose code may be unmapped here.
    dlclose(lib);
}

}  // namespace
