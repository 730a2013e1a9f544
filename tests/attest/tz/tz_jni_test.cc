// Tests of the TzAttestator natives through a real JVM: PCR extends read back as the SHA-1 chain
// computed here, a quote whose information and signature OpenSSL checks against the store's
// public key, short and null arrays, and results passed on instead of swallowed.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/attest/attest_test_support.h"
#include "tests/support/jvm_host.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::env;
using namespace tavi::test::attest;

// Written with slashes, the form in which JNI names classes.
constexpr const char *kClass = "com/kve/mirrorlink/dap/lib/TzAttestator";

// Owns a Java byte array for one test. The bytes are copied in on construction, and read() copies
// them out again, so it shows what a native has stored in the array since. Copying is deleted
// because two owners would delete the same reference.
class JBytes {
  public:
    explicit JBytes(const Bytes &content) {
        ref_ = env()->NewByteArray(static_cast<jsize>(content.size()));
        env()->SetByteArrayRegion(ref_, 0, static_cast<jsize>(content.size()),
                                  reinterpret_cast<const jbyte *>(content.data()));
    }
    // The test does not run inside a native method, so no return to Java frees its local
    // references; each has to be deleted here.
    ~JBytes() { env()->DeleteLocalRef(ref_); }
    JBytes(const JBytes &) = delete;
    JBytes &operator=(const JBytes &) = delete;
    jbyteArray get() const { return ref_; }
    Bytes read() const {
        Bytes out(static_cast<size_t>(env()->GetArrayLength(ref_)));
        env()->GetByteArrayRegion(ref_, 0, static_cast<jsize>(out.size()),
                                  reinterpret_cast<jbyte *>(out.data()));
        return out;
    }

  private:
    jbyteArray ref_;
};

class TzJni : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tavi::test::loadNative(LIB_PATH);
        cls_ = tavi::test::findClass(kClass);
    }
    // Stops the test before a null class can reach a JNI call, which could bring down the whole
    // process.
    void SetUp() override { ASSERT_NE(cls_, nullptr); }
    void TearDown() override {
        EXPECT_EQ(tavi::qsee::liveInstances(), 0);
        EXPECT_EQ(tavi::qsee::liveIonBuffers(), 0);
        EXPECT_EQ(tavi::qsee::dirtyIonFrees(), 0);
        tavi::qsee::reset();
    }

    // The read, write and extend natives share the signature "([BI)I", a byte array and an int
    // giving an int, so the name alone picks one. Failures are expected as return values, hence
    // the check that no exception is pending.
    jint pcrCall(const char *name, jbyteArray array, jint index) {
        jmethodID m = env()->GetStaticMethodID(cls_, name, "([BI)I");
        jint rc = env()->CallStaticIntMethod(cls_, m, array, index);
        EXPECT_FALSE(env()->ExceptionCheck());
        return rc;
    }
    jint quote(jbyteArray nonce, jint index, jbyteArray sig, jbyteArray info) {
        jmethodID m = env()->GetStaticMethodID(cls_, "tzTPMQuote", "([BI[B[B)I");
        jint rc = env()->CallStaticIntMethod(cls_, m, nonce, index, sig, info);
        EXPECT_FALSE(env()->ExceptionCheck());
        return rc;
    }
    Bytes readPcr(jint index) {
        // The filler shows that all 20 bytes were written, since an unwritten PCR must read as
        // zeros.
        JBytes out(Bytes(20, 0xEE));
        EXPECT_EQ(pcrCall("tzReadPCR", out.get(), index), 0);
        return out.read();
    }

    // Static because SetUpTestSuite() fills it before the first fixture object exists.
    static jclass cls_;
    Scratch scratch_;
    tavi::test::LogCapture log_;
};

jclass TzJni::cls_ = nullptr;

TEST_F(TzJni, ExtendsFollowTheSha1Chain) {
    Bytes expected(20, 0);
    EXPECT_EQ(readPcr(10), expected);
    for (int round = 0; round < 3; ++round) {
        Bytes value(20, static_cast<uint8_t>(0x30 + round));
        JBytes v(value);
        ASSERT_EQ(pcrCall("tzTPMExtend", v.get(), 10), 0) << log_.dump();
        // The old value comes first and the new one second, 40 bytes in all. Round 0 hashes 20
        // zeros followed by 20 bytes of 0x30, and its result is the first half of round 1's input.
        expected = sha1(concat(expected, value));
        EXPECT_EQ(readPcr(10), expected) << "round " << round;
    }
    EXPECT_TRUE(log_.contains("[JNI] tzTPMExtend------------- 10"));
    EXPECT_TRUE(log_.contains("[JNI] tzReadPCR------------- 10"));
}

TEST_F(TzJni, WritesTakeAtMostTwentyBytes) {
    Bytes ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    JBytes shortValue(ten);
    ASSERT_EQ(pcrCall("tzWritePCR", shortValue.get(), 2), 0);
    Bytes padded = ten;
    // A 10-byte array is accepted and the other 10 bytes of the PCR become zero.
    padded.resize(20, 0);
    EXPECT_EQ(readPcr(2), padded);

    Bytes thirty(30);
    for (size_t i = 0; i < thirty.size(); ++i) thirty[i] = static_cast<uint8_t>(100 + i);
    JBytes longValue(thirty);
    ASSERT_EQ(pcrCall("tzWritePCR", longValue.get(), 2), 0);
    // Of the bytes 100 to 129 the first 20, 100 to 119, are kept; the excess is dropped without an
    // error.
    EXPECT_EQ(readPcr(2), Bytes(thirty.begin(), thirty.begin() + 20));
    EXPECT_TRUE(log_.contains("[JNI] tzWritePCR------------- 2"));
}

TEST_F(TzJni, QuoteVerifiesAgainstTheStoresPublicKey) {
    Bytes pcr(20);
    for (size_t i = 0; i < pcr.size(); ++i) pcr[i] = static_cast<uint8_t>(i * 9 + 1);
    JBytes value(pcr);
    ASSERT_EQ(pcrCall("tzWritePCR", value.get(), 10), 0);

    Bytes nonce(20);
    for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0xC0 ^ i);
    JBytes n(nonce), sig(Bytes(256, 0)), info(Bytes(48, 0));
    ASSERT_EQ(quote(n.get(), 10, sig.get(), info.get()), 0) << log_.dump();
    Bytes gotInfo = info.read();
    // The information is rebuilt here from the index, the PCR value and the nonce, so a mistake in
    // any of them shows.
    EXPECT_EQ(gotInfo, expectedQuoteInfo(10, pcr, nonce));
    EXPECT_TRUE(verifySignature(keyPair(0).publicPem, gotInfo, sig.read()));
    // The same signature must fail for information with a zero nonce. This proves that the nonce
    // is signed and that the check above can fail.
    EXPECT_FALSE(verifySignature(keyPair(0).publicPem, expectedQuoteInfo(10, pcr, Bytes(20, 0)),
                                 sig.read()));
    EXPECT_TRUE(log_.contains("[JNI] tzTPMQuote------------- externalDataLen = 20, pcrIndex = 10"));
}

TEST_F(TzJni, ResultsAndFailuresReachJava) {
    // The secure side's result word of a quote.
    tavi::qsee::setReplyHook([](uint32_t, std::span<uint8_t> reply, std::span<uint8_t>) {
        // Offset 4 holds the reply's result word; the rest of the reply is left as it was.
        uint32_t five = 5;
        memcpy(reply.data() + 4, &five, 4);
    });
    JBytes n(Bytes(20, 1)), sig(Bytes(256, 0)), info(Bytes(48, 0));
    EXPECT_EQ(quote(n.get(), 10, sig.get(), info.get()), 5);
    tavi::qsee::setReplyHook(nullptr);

    // PCR commands the application refuses (it holds PCRs 0 to 23) give its result word; the
    // accepted neighbour index gives 0.
    constexpr jint kRefused = 0x10;
    JBytes refusedOut(Bytes(20, 0xEE)), value(Bytes(20, 7));
    EXPECT_EQ(pcrCall("tzTPMExtend", value.get(), 24), kRefused);
    EXPECT_EQ(pcrCall("tzWritePCR", value.get(), 24), kRefused);
    EXPECT_EQ(pcrCall("tzReadPCR", refusedOut.get(), 24), kRefused);
    // Unlike TPM_readPCR, which leaves its caller's buffer alone on a refusal, the native
    // overwrites the Java array with zeros.
    EXPECT_EQ(refusedOut.read(), Bytes(20, 0));
    EXPECT_EQ(pcrCall("tzWritePCR", value.get(), 23), 0);
    EXPECT_EQ(pcrCall("tzTPMExtend", value.get(), 23), 0);
    // The write sets the PCR to twenty 7s and the extend then hashes that with the same value, so
    // the order of the two calls matters.
    EXPECT_EQ(readPcr(23), sha1(concat(Bytes(20, 7), Bytes(20, 7))));

    // A failed read or quote leaves zeros and says so.
    tavi::qsee::failStep(tavi::qsee::Step::SendModified);
    JBytes out(Bytes(20, 0xEE));
    EXPECT_EQ(pcrCall("tzReadPCR", out.get(), 1), -1);
    EXPECT_EQ(out.read(), Bytes(20, 0));
    JBytes sig2(Bytes(256, 0xEE)), info2(Bytes(48, 0xEE));
    EXPECT_EQ(quote(n.get(), 10, sig2.get(), info2.get()), -1);
    EXPECT_EQ(sig2.read(), Bytes(256, 0));
    EXPECT_EQ(info2.read(), Bytes(48, 0));
    JBytes v(Bytes(20, 3));
    EXPECT_EQ(pcrCall("tzTPMExtend", v.get(), 1), -1);
    EXPECT_EQ(pcrCall("tzWritePCR", v.get(), 1), -1);
    // Removes the fault and empties the event list, so that the check for no events below covers
    // just the calls in this last part.
    tavi::qsee::reset();

    // Null and short arrays give -1 without a command.
    JBytes shortOut(Bytes(19, 0xEE)), shortSig(Bytes(255, 0)), shortInfo(Bytes(47, 0));
    EXPECT_EQ(pcrCall("tzReadPCR", nullptr, 1), -1);
    EXPECT_EQ(pcrCall("tzReadPCR", shortOut.get(), 1), -1);
    // 19 bytes is one too few and the array keeps its filler: the length is checked before
    // anything is written, whereas a failed command leaves zeros.
    EXPECT_EQ(shortOut.read(), Bytes(19, 0xEE));
    EXPECT_EQ(pcrCall("tzWritePCR", nullptr, 1), -1);
    EXPECT_EQ(pcrCall("tzTPMExtend", nullptr, 1), -1);
    EXPECT_EQ(quote(nullptr, 10, sig.get(), info.get()), -1);
    // 255 and 47 are each one byte below the 256 and 48 that a quote needs.
    EXPECT_EQ(quote(n.get(), 10, shortSig.get(), info.get()), -1);
    EXPECT_EQ(quote(n.get(), 10, sig.get(), shortInfo.get()), -1);
    EXPECT_EQ(quote(n.get(), 10, nullptr, info.get()), -1);
    EXPECT_TRUE(tavi::qsee::events().empty());
    EXPECT_FALSE(env()->ExceptionCheck());
}

}  // namespace
