// Bootstrap message authentication: each security method against a MAC computed here with
// libcrypto's HMAC-SHA-1 (NETWPIN keyed with the application's NSS, USERPIN with the PIN,
// USERNETWPIN with both, USERPINMAC's decimal check digits), the malformed MAC texts, PIN and key
// lengths, the refused security types, missing callbacks, and that no key material reaches the
// log with every debug flag on.
#include "dm/sdk/source/engine/tdm/trg/trg_bootauth.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "dm/sdk/source/engine/core/qxa_core.h"
#include "dm/sdk/source/engine/tdm/tdm_control.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "tests/dm/support/boot_app.cc"  // NOLINT: the recording application, not yet in a library
#include "tests/dm/support/session_tree.h"
#include "tests/support/log_capture.h"
#include "tests/dm/support/engine_codes.h"

using namespace tavi::test::dm::codes;

namespace {

using tavi::test::dm::BootApp;
using tavi::test::dm::SessionEngine;

const std::string kMessage = "\x03\x01\x6a\x00 a bootstrap message, WBXML or not";
const std::string kNss = "0123456789ABCDEF";  // 16 bytes, the most the key takes

// Returns the 20 raw MAC bytes, not text; tests that need the text form pass the result through
// hex(). Key and data go in with explicit sizes, so a zero byte in either does not cut it short.
std::string hmacSha1(const std::string &key, const std::string &data) {
    unsigned char out[20];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &length);
    return std::string(reinterpret_cast<char *>(out), length);
}

std::string hex(const std::string &bytes, bool upper = false) {
    static const char *lower = "0123456789abcdef";
    static const char *capital = "0123456789ABCDEF";
    const char *digits = upper ? capital : lower;
    std::string out;
    // The loop variable is unsigned so that the shift gives an index from 0 to 15; as a negative
    // signed char, a byte such as 0xF7 would index in front of the digit table. The byte 0x6A
    // becomes "6a", and a 20-byte MAC becomes 40 characters.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The USERPINMAC PIN: the key digits, then the first key-length HMAC bytes mod 10 as digits.
std::string pinMacPin(const std::string &keyDigits, const std::string &message) {
    // The MAC is keyed with the digits as text, so "314159" is a six-byte key and the PIN comes
    // out 12 characters long. keyDigits must not be longer than 20, because check digit i is taken
    // from MAC byte i and HMAC-SHA-1 yields 20 bytes.
    const std::string mac = hmacSha1(keyDigits, message);
    std::string pin = keyDigits;
    for (size_t i = 0; i < keyDigits.size(); ++i) {
        // Without the unsigned cast a byte above 0x7F could be negative and its remainder too. The
        // byte 0xF7 must count as 247 and give '7', not as -9 and give a character below '0'.
        pin += static_cast<char>('0' + static_cast<unsigned char>(mac[i]) % 10);
    }
    return pin;
}

// Fixture that drives TRG_authBootstrap through a bootstrap state it owns, while app_ plays the
// application that supplies the NSS and answers the PIN request. bs_.step selects what a PIN
// method does: at TDM_BS_STARTED the application is asked for the PIN, at TDM_BS_AUTHENTICATING
// the MAC is checked with the PIN held in bs_. A call can move the step on, so a test that starts
// over sets it back first.
class BootAuth : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, engine_.start());
        std::memset(&bs_, 0, sizeof bs_);
        bs_.step = TDM_BS_STARTED;
        // The engine works on this very object: tests plant the step and PIN here and read back
        // the step that the engine has set.
        TDM_Context_setBsState(&bs_);
        app_.nss = kNss;
        ASSERT_EQ(0, app_.install());
    }
    // The engine has to let go of bs_ before the fixture that owns it is destroyed. The callbacks
    // are dropped next, and the engine stops last because both calls before it still act on its
    // state.
    void TearDown() override {
        app_.observe(false);
        TDM_Context_setBsState(nullptr);
        QXA_BS_term();
        engine_.stop();
    }

    // An empty mac reaches the engine as an empty text, not as a null pointer; the null case
    // therefore calls TRG_authBootstrap directly. The step is left as the caller set it.
    uint16_t auth(int32_t type, const std::string &mac, const std::string &message = kMessage) {
        return TRG_authBootstrap(type, mac.c_str(),
                                 reinterpret_cast<const uint8_t *>(message.data()),
                                 static_cast<uint32_t>(message.size()));
    }
    // The second call of a PIN method, as the PIN-accepted trigger makes it.
    uint16_t withPin(int32_t type, const std::string &mac, const std::string &pin) {
        bs_.step = TDM_BS_AUTHENTICATING;
        // The copy is bounded by the field, while pinLength keeps the full length of the PIN.
        // Bytes of a longer earlier PIN can stay behind a shorter new one, so pinLength alone
        // marks where the PIN ends.
        const size_t n = std::min(pin.size(), sizeof bs_.pin);
        std::memcpy(bs_.pin, pin.data(), n);
        bs_.pinLength = static_cast<uint32_t>(pin.size());
        return auth(type, mac);
    }

    SessionEngine engine_;
    TDM_BsState bs_;
    BootApp app_;
};

// NETWPIN needs nothing from the user, so a single call fetches the NSS and gives the verdict. The
// capacity of 16 is the room the engine offers the application for the NSS, which kNss fills
// exactly.
TEST_F(BootAuth, NetwPinChecksTheMacKeyedWithTheNss) {
    const std::string mac = hmacSha1(kNss, kMessage);
    EXPECT_EQ(0, auth(TRG_BOOT_SEC_NETWPIN, hex(mac)));
    EXPECT_EQ(1, app_.nssCalls);
    EXPECT_EQ(16u, app_.nssCapacity);
    EXPECT_EQ(0, app_.pinCalls);
    EXPECT_EQ(TDM_BS_AUTHENTICATING, bs_.step);  // no PIN needed: straight on to the check

    // Either case of hex digits.
    bs_.step = TDM_BS_STARTED;
    EXPECT_EQ(0, auth(TRG_BOOT_SEC_NETWPIN, hex(mac, true)));
}

TEST_F(BootAuth, ChangedMacDigitOrMessageFails) {
    std::string text = hex(hmacSha1(kNss, kMessage));
    // The replacement is itself a hex digit and differs from the old one even if that was '0'. The
    // text therefore stays well formed and must fail in the comparison, not with the 0x6207 of a
    // malformed MAC.
    text[17] = text[17] == '0' ? '1' : '0';
    EXPECT_EQ(kQxaBootAuthFirst, auth(TRG_BOOT_SEC_NETWPIN, text));
    bs_.step = TDM_BS_STARTED;
    EXPECT_EQ(kQxaBootAuthFirst,
              auth(TRG_BOOT_SEC_NETWPIN, hex(hmacSha1(kNss, kMessage)), kMessage + "x"));
    // The NSS is the key: another one fails.
    bs_.step = TDM_BS_STARTED;
    // Just the last character differs and the length stays 16, so the failure comes from the key's
    // content and not from a length check.
    app_.nss = "0123456789ABCDEE";
    EXPECT_EQ(kQxaBootAuthFirst, auth(TRG_BOOT_SEC_NETWPIN, hex(hmacSha1(kNss, kMessage))));
}

// A SHA-1 MAC is 20 bytes, hence 40 hex digits. Two cases miss that length by one, and the last
// two keep it but hold one character that is not a hex digit. USERPINMAC is left out because it
// takes no MAC text.
TEST_F(BootAuth, MalformedMacTextIsRefusedBeforeAnythingIsAsked) {
    const std::string good = hex(hmacSha1(kNss, kMessage));
    const struct {
        const char *name;
        std::string mac;
    } cases[] = {
        {"39 characters", good.substr(0, 39)},
        {"41 characters", good + "0"},
        {"empty", ""},
        {"not hex", "g" + good.substr(1)},
        {"blank inside", good.substr(0, 20) + " " + good.substr(21)},
    };
    for (const auto &c : cases) {
        for (int32_t type :
             {TRG_BOOT_SEC_NETWPIN, TRG_BOOT_SEC_USERPIN, TRG_BOOT_SEC_USERNETWPIN}) {
            bs_.step = TDM_BS_STARTED;
            EXPECT_EQ(0x6207, auth(type, c.mac)) << c.name << " type " << type;
        }
    }
    bs_.step = TDM_BS_STARTED;
    EXPECT_EQ(0x6207, TRG_authBootstrap(TRG_BOOT_SEC_NETWPIN, nullptr,
                                        reinterpret_cast<const uint8_t *>(kMessage.data()),
                                        static_cast<uint32_t>(kMessage.size())));
    // The counters add up over all 16 calls above, 15 from the table and one with a null MAC, so
    // zero means that none of them reached the application. The step tells the same for the last
    // call.
    EXPECT_EQ(0, app_.nssCalls);
    EXPECT_EQ(0, app_.pinCalls);
    EXPECT_EQ(TDM_BS_STARTED, bs_.step);
}

// A result of 0 from the first call means that the PIN was asked for, not that the message passed.
// The verdict comes from the second call, once the PIN is in bs_.
TEST_F(BootAuth, UserPinAsksForThePinThenChecksWithIt) {
    const std::string pin = "4711";
    const std::string mac = hex(hmacSha1(pin, kMessage));
    app_.pinAnswer = 0;
    EXPECT_EQ(0, auth(TRG_BOOT_SEC_USERPIN, mac));
    EXPECT_EQ(1, app_.pinCalls);
    EXPECT_EQ(TDM_BS_STARTED, bs_.step);  // waits for the PIN
    EXPECT_EQ(0, app_.nssCalls);

    EXPECT_EQ(0, withPin(TRG_BOOT_SEC_USERPIN, mac, pin));
    EXPECT_EQ(kQxaBootAuthFirst, withPin(TRG_BOOT_SEC_USERPIN, mac, "4712"));
    EXPECT_EQ(0, app_.nssCalls);

    // The application's refusal to ask is the result of the first call.
    bs_.step = TDM_BS_STARTED;
    // An arbitrary code, to show that the application's answer comes back unchanged.
    app_.pinAnswer = 0x1234;
    EXPECT_EQ(0x1234, auth(TRG_BOOT_SEC_USERPIN, mac));
}

TEST_F(BootAuth, UserNetwPinKeysWithNssThenPin) {
    const std::string pin = "97531";
    // The key is the plain concatenation, here 16 bytes of NSS and 5 of PIN, 21 in all.
    const std::string mac = hex(hmacSha1(kNss + pin, kMessage));
    EXPECT_EQ(0, auth(TRG_BOOT_SEC_USERNETWPIN, mac));
    EXPECT_EQ(1, app_.pinCalls);
    EXPECT_EQ(0, withPin(TRG_BOOT_SEC_USERNETWPIN, mac, pin));
    EXPECT_EQ(kQxaBootAuthFirst, withPin(TRG_BOOT_SEC_USERNETWPIN, mac, "97532"));
    // PIN before NSS is another key.
    EXPECT_EQ(kQxaBootAuthFirst,
              withPin(TRG_BOOT_SEC_USERNETWPIN, hex(hmacSha1(pin + kNss, kMessage)), pin));
}

TEST_F(BootAuth, UserPinMacComparesDecimalDigitsOfTheMac) {
    const std::string pin = pinMacPin("314159", kMessage);
    ASSERT_EQ(12u, pin.size());
    EXPECT_EQ(0, auth(TRG_BOOT_SEC_USERPINMAC, ""));  // no MAC text: the PIN carries the check
    EXPECT_EQ(1, app_.pinCalls);
    EXPECT_EQ(0, withPin(TRG_BOOT_SEC_USERPINMAC, "", pin));

    std::string off = pin;
    // Index 11 is the last of the six check digits. A '9' wraps to '0' so that the PIN stays
    // decimal and fails on the value alone; the key half is untouched, so the expected digits are
    // the same as before.
    off[11] = off[11] == '9' ? '0' : static_cast<char>(off[11] + 1);
    EXPECT_EQ(kQxaBootAuthFirst, withPin(TRG_BOOT_SEC_USERPINMAC, "", off));
    off = pin;
    off[0] = off[0] == '9' ? '0' : static_cast<char>(off[0] + 1);  // another key
    EXPECT_EQ(kQxaBootAuthFirst, withPin(TRG_BOOT_SEC_USERPINMAC, "", off));
    // The longest PIN: 20 key digits and 20 check digits.
    EXPECT_EQ(0, withPin(TRG_BOOT_SEC_USERPINMAC, "", pinMacPin("12345678901234567890", kMessage)));
}

// A USERPINMAC PIN splits into two equal halves, so 9 and 11 digits cannot be valid; 8 digits
// split evenly but are refused as too short. For USERNETWPIN the limit is on the joined key: 16
// bytes of NSS and 25 of PIN make 41, one over the 40 it holds.
TEST_F(BootAuth, BadPinAndKeyLengthsAreRefused) {
    const struct {
        const char *name;
        int32_t type;
        std::string pin;
        uint32_t claimedLength;  // 0: the PIN's own length
    } cases[] = {
        {"USERPINMAC 9 digits", TRG_BOOT_SEC_USERPINMAC, "123456789", 0},
        {"USERPINMAC 8 digits", TRG_BOOT_SEC_USERPINMAC, "12345678", 0},
        {"USERPINMAC 11 digits", TRG_BOOT_SEC_USERPINMAC, "12345678901", 0},
        {"USERPINMAC 42 digits", TRG_BOOT_SEC_USERPINMAC, std::string(40, '1'), 42},
        {"USERPIN over 40 bytes", TRG_BOOT_SEC_USERPIN, std::string(40, '1'), 41},
        {"NSS and PIN over the key", TRG_BOOT_SEC_USERNETWPIN, std::string(25, '7'), 0},
    };
    const std::string mac = hex(hmacSha1(kNss, kMessage));
    for (const auto &c : cases) {
        bs_.step = TDM_BS_AUTHENTICATING;
        // The state is filled by hand because withPin() would set pinLength from the text, and two
        // cases claim more than the 40 characters they supply. Clearing the field first keeps
        // digits of the previous case from standing behind a shorter PIN.
        std::memset(bs_.pin, 0, sizeof bs_.pin);
        std::memcpy(bs_.pin, c.pin.data(), std::min(c.pin.size(), sizeof bs_.pin));
        bs_.pinLength =
            c.claimedLength != 0 ? c.claimedLength : static_cast<uint32_t>(c.pin.size());
        EXPECT_EQ(0x6205, auth(c.type, c.type == TRG_BOOT_SEC_USERPINMAC ? "" : mac)) << c.name;
    }
    // An NSS of exactly 16 bytes and a PIN of 24 fill the 40-byte key and pass.
    const std::string pin(24, '7');
    EXPECT_EQ(0, withPin(TRG_BOOT_SEC_USERNETWPIN, hex(hmacSha1(kNss + pin, kMessage)), pin));
    // An application that claims more NSS than it may write.
    app_.overstateNss = true;
    bs_.step = TDM_BS_STARTED;
    EXPECT_EQ(0x6205, auth(TRG_BOOT_SEC_NETWPIN, mac));
}

TEST_F(BootAuth, UnknownAndUncheckedSecurityTypesAreRefused) {
    // The MAC is well formed and right for kNss, so the security type is the one thing left to
    // refuse.
    const std::string mac = hex(hmacSha1(kNss, kMessage));
    for (int32_t type : {4, 7, -2, 0x7FFFFFFF}) {
        bs_.step = TDM_BS_STARTED;
        EXPECT_EQ(0x6206, auth(type, mac)) << type;
    }
    // Type -1 would bootstrap without any check: refused, logged, and no MAC text is needed.
    tavi::test::LogCapture log;
    bs_.step = TDM_BS_STARTED;
    EXPECT_EQ(0x6206, auth(TRG_BOOT_SEC_NONE, ""));
    EXPECT_TRUE(log.contains("unknown SEC -1")) << log.dump();
    EXPECT_EQ(0, app_.nssCalls);
    EXPECT_EQ(0, app_.pinCalls);
}

TEST_F(BootAuth, MissingCallbacksAndFailingApplication) {
    const std::string mac = hex(hmacSha1(kNss, kMessage));
    app_.nssAnswer = 0x55;
    EXPECT_EQ(0x55, auth(TRG_BOOT_SEC_NETWPIN, mac));

    QXA_BS_term();
    EXPECT_EQ(nullptr, QXA_CORE_Context_getBootContext());
    // Both kinds of method are tried: NETWPIN lacks its NSS callback, the other two their PIN
    // callback.
    for (int32_t type : {TRG_BOOT_SEC_NETWPIN, TRG_BOOT_SEC_USERPIN, TRG_BOOT_SEC_USERPINMAC}) {
        bs_.step = TDM_BS_STARTED;
        EXPECT_EQ(kQxaNoCallback, auth(type, mac)) << type;
    }
    const char *type = nullptr;
    EXPECT_EQ(kQxaNoCallback, TDM_TRG_getAddrType("http://x", &type));

    // A record with no getPin: the PIN methods cannot run; NETWPIN still can.
    QXA_BSCallbacks partial = app_.callbacks();
    partial.getPin = nullptr;
    // The 0x55 set above would otherwise still be the NSS answer and make the NETWPIN call below
    // fail.
    app_.nssAnswer = 0;
    ASSERT_EQ(0, QXA_BS_setCallbacks(&partial, &app_));
    bs_.step = TDM_BS_STARTED;
    EXPECT_EQ(kQxaNoCallback, auth(TRG_BOOT_SEC_USERPIN, mac));
    bs_.step = TDM_BS_STARTED;
    EXPECT_EQ(0, auth(TRG_BOOT_SEC_NETWPIN, mac));

    // A later record replaces the earlier one whole.
    BootApp other;
    other.addrType = "E164";
    // The same callbacks are registered with another context object, so the address must arrive at
    // other and none at app_.
    ASSERT_EQ(0, QXA_BS_setCallbacks(&partial, &other));
    ASSERT_EQ(0, TDM_TRG_getAddrType("+4912345", &type));
    EXPECT_STREQ("E164", type);
    EXPECT_EQ(1u, other.addresses.size());
    EXPECT_TRUE(app_.addresses.empty());
}

TEST_F(BootAuth, NoKeyMaterialReachesTheLog) {
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE));
    // The flags are changed in place through the engine's own pointer, so they have to be set back
    // to 0 before the test ends.
    auto *flags = static_cast<uint32_t *>(QXA_CORE_TDMContext_getDebugData());
    ASSERT_NE(nullptr, flags);
    *flags = 0xFFFFFFFFu;
    tavi::test::LogCapture log;
    const std::string pin = "86420";
    const std::string pinMac = pinMacPin("271828", kMessage);
    EXPECT_EQ(0, auth(TRG_BOOT_SEC_USERNETWPIN, hex(hmacSha1(kNss + pin, kMessage))));
    EXPECT_EQ(0, withPin(TRG_BOOT_SEC_USERNETWPIN, hex(hmacSha1(kNss + pin, kMessage)), pin));
    bs_.step = TDM_BS_STARTED;
    EXPECT_EQ(0, auth(TRG_BOOT_SEC_USERPINMAC, ""));
    EXPECT_EQ(0, withPin(TRG_BOOT_SEC_USERPINMAC, "", pinMac));
    // The altered PIN keeps its 12 characters, so it passes the length check and fails in the
    // digit comparison. This puts the log lines of a failed check under the search as well.
    EXPECT_EQ(kQxaBootAuthFirst, withPin(TRG_BOOT_SEC_USERPINMAC, "", pinMac.substr(0, 11) + "x"));
    *flags = 0;
    (void)QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO);
    const std::string text = log.dump();
    // These two finds keep the search below from passing on an empty log.
    EXPECT_NE(std::string::npos, text.find("pBootInfo->bmac")) << text;  // debug lines were on
    EXPECT_NE(std::string::npos, text.find("Boot msg authentication, PASS")) << text;
    const std::string hmacPinMac = hmacSha1("271828", kMessage);
    // Secrets are looked for as text and as hex, since a dump could write either. The first six
    // MAC bytes are listed on their own because the check digits of the six-digit key are derived
    // from them.
    for (const std::string &secret :
         {kNss, hex(kNss), pin, kNss + pin, hex(kNss + pin), pinMac, std::string("271828"),
          hex(hmacPinMac), hex(hmacPinMac.substr(0, 6))}) {
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << "\n" << text;
    }
}

TEST_F(BootAuth, DumpsWriteNameAndBytes) {
    ASSERT_EQ(0, QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE));
    tavi::test::LogCapture log;
    const uint8_t bytes[] = {0x0A, 0xFF};
    TRG_dumpHex("bytes", bytes, 2);
    TRG_dumpTxt(nullptr, reinterpret_cast<const uint8_t *>("ok"), 2);
    (void)QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_INFO);
    std::string text;
    // The lines are joined before the search, so it does not matter how a dump spreads name and
    // bytes over them. Hex comes out in lower case, and a null name is written as [null].
    for (const auto &line : log.lines()) text += line.text;
    EXPECT_NE(std::string::npos, text.find("bytes = ")) << text;
    EXPECT_NE(std::string::npos, text.find("0a")) << text;
    EXPECT_NE(std::string::npos, text.find("ff")) << text;
    EXPECT_NE(std::string::npos, text.find("[null] = ")) << text;
}

}  // namespace
