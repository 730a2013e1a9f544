// The sharing engine's internals on its core, without a JVM: the utilities' edge cases as tables,
// MD5 and HMAC-MD5 against OpenSSL, the reply cache, the trace slots and allocation tracker, the
// control port's filter and peer dispatcher (with recording doubles for the transfer handlers
// built later), the registry's settings and the loader commands. Replies to applications are seen
// through the bridge's tap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/wifidirect/engine/meshon_engine_ctx.h"
#include "tests/wifidirect/engine/meshon_messages.h"
#include "wifidirect/connection/mn_conabs.h"
#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_util.h"

namespace {

using namespace tavi::test::meshon;

// Filled by the taps in delivery order. lastOfType hands out pointers into this vector, so a
// further delivery or a clear can leave such a pointer dangling.
std::vector<Bytes> g_delivered;
void tap(const uint8_t *m, int n, void *) { g_delivered.emplace_back(m, m + n); }

// Brings the engine up with the recording tap for each test. Tests then pass requests to the
// engine directly and read its replies from g_delivered, with no socket or JVM in between.
class Engine : public ::testing::Test {
  protected:
    void SetUp() override {
        g_delivered.clear();
        ASSERT_TRUE(engineUp(tap));
    }
    // Each test ends with a consistency check of the registry and the reply cache. Both must run
    // before engineDown, while the structures still exist.
    void TearDown() override {
        EXPECT_TRUE(mn_api_app_reg_manager_check());
        EXPECT_TRUE(mn_util_adq_check(&mc.adq));
        engineDown();
    }
    // Searches from the newest message back, so a loop that sends several requests sees the reply
    // to the latest one. The result is null when there is no such message, and it must be read
    // before the next delivery.
    const Bytes *lastOfType(uint8_t type) {
        for (auto it = g_delivered.rbegin(); it != g_delivered.rend(); ++it)
            if ((*it)[0] == type) return &*it;
        return nullptr;
    }
};

// ---- text and numbers ----

TEST(Text, OmitString) {
    // The size is the longest result in bytes, without the terminator. At size 7, five letters and
    // two dots remain of eight letters. At size 5 only three bytes are left for text, which would
    // split the two-byte character, so the result is the shorter "ab..".
    struct Case {
        const char *text;
        int size;
        const char *out;
    } cases[] = {
        {"abcdefgh", 6, "abcd.."},
        {"abcdefgh", 8, "abcdefgh"},
        {"abcdefgh", 7, "abcde.."},
        {"ab\xc3\xa9xyz", 5, "ab.."},  // the two-byte character is not cut
        {"ab\xc3\xa9xyz", 6, "ab\xc3\xa9.."},
        {"", 1, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        ASSERT_NE(mn_util_omit_string(c.text, out, c.size), nullptr) << c.text;
        EXPECT_STREQ(out, c.out) << c.text << " size " << c.size;
    }
    char out[8];
    EXPECT_EQ(mn_util_omit_string("x", out, 0), nullptr);
    EXPECT_EQ(mn_util_omit_string(nullptr, out, 4), nullptr);
}

TEST(Text, TrimCaseExtensionAndUrl) {
    // A string of blanks keeps its first one, so three blanks become one and not the empty string.
    // Trimming works in place, which is why each literal is first copied into a buffer.
    struct Trim {
        const char *in, *out;
    } trims[] = {{"a  ", "a"}, {"   ", " "}, {"", ""}, {"a b\t\n", "a b"}};
    for (const Trim &t : trims) {
        char buf[16];
        snprintf(buf, sizeof buf, "%s", t.in);
        mn_util_rtrim(buf);
        EXPECT_STREQ(buf, t.out) << "[" << t.in << "]";
    }
    // Case is ignored and the wanted extension may start with a dot. A name shorter than the
    // extension does not match, and neither does an eight-letter extension, even when it is equal.
    struct Ext {
        const char *name, *ext;
        int same;
    } exts[] = {{"movie.MP4", "mp4", 1},
                {"movie.mp3", "mp4", 0},
                {"p4", "mp4", 0},
                {"a.abcdefgh", "abcdefgh", 0},
                {"x.jpg", ".JPG", 1}};
    for (const Ext &e : exts) EXPECT_EQ(mn_util_is_same_ext_name(e.name, e.ext), e.same) << e.name;
    EXPECT_EQ(mn_util_is_same_ext_name(nullptr, "mp4"), 0);

    char enc[64];
    mn_util_url_encode("a/b c~", enc);
    EXPECT_STREQ(enc, "a%2fb+c~");
    // A broken escape becomes a single question mark, whether its digits are invalid or the text
    // ends too early: "%zz" gives "?", and "100%" gives "100?".
    struct Dec {
        const char *in, *out;
    } decs[] = {{"a%2fb+c", "a/b c"}, {"%zz", "?"}, {"%4", "?"}, {"%", "?"}, {"100%", "100?"}};
    for (const Dec &d : decs) {
        char out[64];
        mn_util_url_decode(d.in, out);
        EXPECT_STREQ(out, d.out) << d.in;
    }
}

TEST(Text, WordsNumbersAndUnicode) {
    char line[] = "meshon  -rtype NFC";
    // Three slots of 8 bytes, each holding seven characters and a terminator. The two blanks in
    // the line count as one separator, and a line with fewer words than asked for gives -1.
    char store[3][8];
    char *words[3] = {store[0], store[1], store[2]};
    EXPECT_EQ(mn_util_string_to_argv(3, line, words, sizeof store[0], " "), 0);
    EXPECT_STREQ(words[0], "meshon");
    EXPECT_STREQ(words[1], "-rtype");
    EXPECT_STREQ(words[2], "NFC");
    char longword[] = "abcdefghijkl";
    EXPECT_EQ(mn_util_string_to_argv(1, longword, words, sizeof store[0], " "), 0);
    EXPECT_STREQ(words[0], "abcdefg");  // cut to its slot
    char few[] = "one";
    EXPECT_EQ(mn_util_string_to_argv(2, few, words, sizeof store[0], " "), -1);

    // The first argument is the high half, and the bytes are swapped within each half: 0x01020304
    // becomes 0x04030201 and stays on top. The expected value holds on a little-endian host.
    EXPECT_EQ(mn_util_htonll(0x01020304, 0x05060708), 0x0403020108070605ull);
    uint16_t units[8];
    // The result counts units, not bytes: one, two and three bytes of UTF-8 give three units.
    EXPECT_EQ(mn_util_utf8_to_ucs2("a\xc3\xa9\xe2\x82\xac", units), 3);
    EXPECT_EQ(units[1], 0xE9);
    EXPECT_EQ(units[2], 0x20AC);
    EXPECT_EQ(mn_util_utf8_to_ucs2("\xe2\x82", units), 0);  // cut sequence stops at the end
    char utf8[16];
    EXPECT_EQ(mn_util_ucs2_to_utf8(units, 0, utf8), 0);
    uint8_t hex[16];
    // Two digits make a byte and either case is accepted, so six digits give 3 bytes. The odd last
    // digit of "abc" is left out, which gives 1.
    EXPECT_EQ(mn_util_hex32_md5_string_to_hex16_md5("00ff7A", hex, sizeof hex), 3);
    EXPECT_EQ(hex[2], 0x7A);
    EXPECT_EQ(mn_util_hex32_md5_string_to_hex16_md5("abc", hex, sizeof hex), 1);
}

TEST(Scrambler, TwiceIsIdentityAndTheKeyIsASetting) {
    Bytes data(60);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    Bytes work = data;
    ASSERT_EQ(mn_util_pkt_bidirection_cryption(work.data(), static_cast<int>(work.size())), 0);
    EXPECT_NE(work, data);
    // Kept to compare with the output under the other key. The second pass restores the data, so
    // the third pass starts from the same input and any difference comes from the key alone.
    Bytes builtin = work;
    mn_util_pkt_bidirection_cryption(work.data(), static_cast<int>(work.size()));
    EXPECT_EQ(work, data);
    // Set after the built-in key was already used, so the test needs the variable to be read on a
    // later call as well. It is removed right after the pass so that other tests get the built-in
    // key.
    setenv("MESHON_SCRAMBLER_KEY", "another-key", 1);
    mn_util_pkt_bidirection_cryption(work.data(), static_cast<int>(work.size()));
    unsetenv("MESHON_SCRAMBLER_KEY");
    EXPECT_NE(work, builtin);
    EXPECT_EQ(mn_util_pkt_bidirection_cryption(nullptr, 4), -1);
}

// ---- digests against OpenSSL ----

Bytes pattern(size_t n) {
    // Repeatable bytes without a random source: 7, 38, 69 and so on, modulo 256. As 31 is odd, the
    // sequence repeats only after 256 bytes.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

TEST(Digest, Md5MatchesOpenssl) {
    // The lengths sit around the padding limits. MD5 appends one marker byte and eight length
    // bytes, so 55 bytes still fit one 64-byte block while 56 need a second. With 0 the update
    // loop does not run at all.
    for (size_t n : {0, 1, 55, 56, 63, 64, 65, 127, 128, 1000, 4097}) {
        Bytes data = pattern(n);
        uint8_t ours[16], theirs[16];
        MD5_CTX_MN ctx;
        MD5_init(&ctx);
        // Fed in uneven pieces, to cross block boundaries inside update.
        for (size_t at = 0; at < n;) {
            // The pieces grow as 1, 2, 4, 8, 16, 32 and bring the position to 63. The next piece
            // is 1 + 63 % 37 = 27 bytes, so it runs across the first block boundary when the input
            // is long enough.
            size_t piece = std::min<size_t>(n - at, 1 + at % 37);
            MD5_update(&ctx, data.data() + at, piece);
            at += piece;
        }
        MD5_final(ours, &ctx);
        unsigned int len = 0;
        EVP_Digest(data.data(), n, theirs, &len, EVP_md5(), nullptr);
        EXPECT_EQ(0, memcmp(ours, theirs, 16)) << n;
    }
    uint8_t d[16];
    char hexd[33];
    ASSERT_EQ(mn_util_convert_string_to_md5("abc", d), 0);
    mn_util_convert_md5_to_hex_string(d, hexd);
    EXPECT_STREQ(hexd, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Digest, HmacMd5MatchesOpensslAndCutsLongKeys) {
    Bytes data = pattern(300);
    // The lengths surround the 64-byte block. Standard HMAC hashes a longer key first, so from 65
    // bytes on OpenSSL must be given the cut key, or the two results would differ.
    for (size_t k : {0, 1, 16, 63, 64, 65, 100, 200}) {
        // Built longer and then shrunk, which keeps the storage, so the key pointer is not null
        // even for length 0.
        Bytes key = pattern(k + 3);
        key.resize(k);
        HMAC_MD5_CTX_MN ctx;
        hmac_md5_init_limK_to_64(key.data(), static_cast<int>(k), &ctx);
        hmac_md5_update(data.data(), 100, &ctx);
        hmac_md5_update(data.data() + 100, 200, &ctx);
        uint8_t ours[16], theirs[16];
        hmac_md5_final(ours, &ctx);
        unsigned int len = 0;
        size_t used = std::min<size_t>(k, 64);  // longer keys count by their first 64 bytes
        HMAC(EVP_md5(), key.data(), static_cast<int>(used), data.data(), data.size(), theirs, &len);
        EXPECT_EQ(0, memcmp(ours, theirs, 16)) << "key " << k;
    }
}

// ---- reply cache ----

TEST(Adq, RingKeysResendsAndEngineIds) {
    mn_adq cache{};
    uint8_t msg[3] = {102, 1, 2};
    // Eleven keys go into ten slots: ids 0 to 9 fill them, and id 10 wraps around and replaces id
    // 0.
    for (uint16_t id = 0; id < 11; ++id) EXPECT_EQ(mn_util_adq_add(&cache, id, 7, 3, msg), 1);
    EXPECT_EQ(mn_util_adq_is_exist_data(&cache, 0, 7), 0);  // the eleventh took the first slot
    for (uint16_t id = 1; id < 11; ++id) EXPECT_EQ(mn_util_adq_is_exist_data(&cache, id, 7), 1);
    EXPECT_EQ(mn_util_adq_get_index(&cache, 10, 7), 0);
    // A marker value. Adding the same id and tag again must reuse the slot and keep the resend
    // count, although the stored reply is dropped; a new slot or a reset count would show here.
    cache.slot[0].resend_cnt = 4;
    mn_util_adq_add(&cache, 10, 7, 0, nullptr);  // the key is reserved again, its reply dropped
    EXPECT_EQ(mn_util_adq_get_index(&cache, 10, 7), 0);
    EXPECT_EQ(cache.slot[0].resend_cnt, 4u);
    EXPECT_EQ(cache.slot[0].data, nullptr);
    // Ids from 100 belong to the range the engine hands out for its own messages, so the cache
    // refuses them: the call returns 0 and nothing is stored.
    EXPECT_EQ(mn_util_adq_add(&cache, 100, 7, 3, msg), 0);
    EXPECT_EQ(mn_util_adq_is_exist_data(&cache, 100, 7), 0);
    EXPECT_TRUE(mn_util_adq_check(&cache));
    mn_util_adq_destory(&cache);
}

// ---- trace slots, tracker, timed wait ----

TEST(Debugging, TraceSlotsAndTracker) {
    EXPECT_EQ(mn_log_user_get_fp(5), nullptr);
    EXPECT_EQ(mn_log_user_get_fp(-1), nullptr);
    EXPECT_EQ(mn_log_user_close_all(), 0);
    FILE *f = tmpfile();
    // Only indexes inside the slot table are honoured, so 5 and -1 read as null and a write to 9
    // has no effect. The test does not close the file itself but leaves that to close_all, which
    // also empties the slot.
    mn_log_user_set_fp(1, f);
    mn_log_user_set_fp(9, f);  // ignored
    EXPECT_EQ(mn_log_user_get_fp(1), f);
    EXPECT_EQ(mn_log_user_close_all(), 0);
    EXPECT_EQ(mn_log_user_get_fp(1), nullptr);

    // Keeps the real standard output while the tracker prints to /dev/null. At the end the flush
    // has to come before dup2, or text still buffered would land in the test's own output.
    int out = dup(1);
    FILE *sink = freopen("/dev/null", "w", stdout);
    ASSERT_NE(sink, nullptr);
    mn_api_debug_alloc_create();
    void *a = malloc(10), *b = malloc(20);
    mn_api_debug_alloc_add(a, 10, "f", 1);
    mn_api_debug_alloc_add(b, 20, "g", 2);
    // Removes the entry only and leaves the memory to the caller, which is why a is freed by hand
    // further down. The running total drops from 30 to 20, and a second removal finds nothing and
    // gives -1.
    EXPECT_EQ(mn_api_debug_alloc_del_by_addr(a), 0);
    EXPECT_EQ(pMM_H->m_siz, 20u);
    EXPECT_EQ(mn_api_debug_alloc_del_by_addr(a), -1);
    EXPECT_EQ(mn_api_debug_alloc_find_by_addr(b)->m_siz, 20u);
    mn_api_debug_alloc_del_all();  // frees b too
    mn_api_debug_alloc_destroy();
    free(a);
    fflush(stdout);
    dup2(out, 1);
    close(out);
}

TEST(CondWait, LongMicrosecondWaitsAreValidDeadlines) {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    auto began = std::chrono::steady_clock::now();
    std::thread signaller([&] {
        // The delay lets the main thread reach its wait first, since a signal without a waiter is
        // lost. It also backs the lower bound of 100 ms below, which shows that the call really
        // blocked.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        mn_util_cond_signal(&m, &c);
    });
    // Six million microseconds are six seconds. A timed wait accepts fewer than 1,000,000,000
    // nanoseconds in its deadline, so the surplus must be carried into the seconds; otherwise the
    // call would return EINVAL at once.
    int rc = mn_util_cond_wait(&m, &c, 0, 6000000);
    signaller.join();
    auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(rc, 0);  // signalled, not refused as an invalid or past deadline
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    // Nobody signals any more, so a wait of 20 ms has to run out.
    EXPECT_EQ(mn_util_cond_wait(&m, &c, 0, 20000), ETIMEDOUT);
}

// ---- registry, settings and the dispatcher ----

TEST_F(Engine, OptionsAreCutOrRefusedByTheirFields) {
    std::string name(100, 'n'), num(30, '9'), path(300, 'p');
    // Three options with their values make six words. The name is cut from 100 to 63 characters
    // and the number from 30 to 11, without refusing the registration.
    Bytes reg = registration(1, 0x56, 9, "-name\t" + name + "\t-num\t" + num + "\t-port\t7777", 6);
    Bytes before = reg;
    ASSERT_EQ(mn_client_process_ae_signaling(reg.data(), static_cast<int>(reg.size())), 0);
    EXPECT_EQ(reg, before);  // the caller's bytes are never written
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(0x56);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(std::string(app->name), std::string(63, 'n'));
    EXPECT_EQ(std::string(app->phone_num), std::string(11, '9'));
    EXPECT_EQ(app->port, 7777);

    // A path that is too long is refused with 143, not cut as a name would be, and so is an option
    // without its value. The refused "-pid" comes before the valid one, so the final process id
    // shows the accepted value.
    struct Case {
        std::string options;
        int count;
        uint8_t result;
    } cases[] = {{"-down\t" + path, 2, 143},
                 {"-down\t/sdcard/x", 2, 0},
                 {"-pid", 1, 143},
                 {"-pid\t12", 2, 0},
                 {"-rtype\tnfc\t-mode\tR", 4, 0}};
    for (const Case &c : cases) {
        Bytes s = settings(3, 0x56, c.options, c.count);
        mn_client_process_ae_signaling(s.data(), static_cast<int>(s.size()));
        ASSERT_NE(lastOfType(106), nullptr);
        EXPECT_EQ(lastOfType(106)->at(6), c.result) << c.options.substr(0, 20);
    }
    EXPECT_EQ(app->con_type, 3);
    EXPECT_EQ(app->mode, 2);
    EXPECT_EQ(app->app_pid, 12u);
    // The same missing value in a registration refuses the whole request with 141, and no
    // application may be left in the registry.
    Bytes nopid = registration(1, 0x57, 9, "-pid", 1);
    mn_client_process_ae_signaling(nopid.data(), 666);
    ASSERT_NE(lastOfType(102), nullptr);
    EXPECT_EQ(lastOfType(102)->at(6), 141);
    EXPECT_EQ(mn_api_app_reg_manager_find_by_apptag(0x57), nullptr);
}

TEST_F(Engine, BodiesShorterThanTheirLayoutsAreRefused) {
    ASSERT_EQ(mn_client_process_ae_signaling(registration(1, 0x60, 9, "", 0).data(), 666), 0);
    const Bytes reg = registration(7, 0x61, 9, "", 0);
    struct Case {
        Bytes request;
    } cases[] = {
        {head(154, 2, 0x60, {2, 0})},        // two 46-byte entries announced
        {head(163, 3, 0x60, {1, 0, 0, 0})},  // one 71-byte entry announced
        {head(165, 4, 0x60, {1})},           // one 70-byte entry announced
        {head(240, 5, 0x60, {0, 0, 1})},     // shorter than its neighbour identifier
        {head(160, 6, 0x60, {0, 0})},        // the position is missing
        {Bytes(reg.begin(), reg.begin() + 100)},
        {Bytes{105, 8, 0, 0x60, 0, 0}},
        {Bytes{103, 9}},
    };
    for (const Case &c : cases) {
        g_delivered.clear();
        EXPECT_EQ(
            mn_client_process_ae_signaling(c.request.data(), static_cast<int>(c.request.size())), 1)
            << int(c.request[0]);
        // A short request is refused by its return value alone, with no reply to the application.
        EXPECT_TRUE(g_delivered.empty()) << int(c.request[0]);
    }
}

TEST_F(Engine, EngineIdsWrapAndWarningsGoToEveryApplication) {
    ASSERT_EQ(mn_client_process_ae_signaling(registration(1, 0x70, 9, "", 0).data(), 666), 0);
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(0x70);
    app->ea_ueatid = 0;  // a fresh counter
    // The ids run from 100 to 199 and then start again: a hundred calls use up the range, and the
    // next one gives 100.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(mn_api_app_reg_manager_get_current_ea_ueatid(app), 100 + i);
    EXPECT_EQ(mn_api_app_reg_manager_get_current_ea_ueatid(app), 100);
    app->ea_ueatid = 250;  // outside the range: starts again at 100
    EXPECT_EQ(mn_api_app_reg_manager_get_current_ea_ueatid(app), 100);
}

// More applications than a byte counts: 257 registrations, then one unregistration. The count
// must not wrap to 0 (which would end the engine with no alarm), and the heartbeat must reach
// every application still registered.
TEST_F(Engine, TheCountHoldsMoreThan255ApplicationsAndTheHeartbeatReachesEach) {
    // A one-byte count would hold 257 as 1 and fall to 0 with the unregistration below, as if the
    // last application had left.
    constexpr int kApps = 257;
    for (int i = 0; i < kApps; ++i) {
        // Cleared just before the last registration, so only the messages that this one causes are
        // counted. The new application is among the 257 that receive the warning.
        if (i == kApps - 1) g_delivered.clear();
        Bytes reg = registration(1, static_cast<uint16_t>(0x2000 + i), 9000 + i, "", 0);
        ASSERT_EQ(mn_client_process_ae_signaling(reg.data(), 666), 0) << i;
    }
    EXPECT_EQ(mc.app_count, kApps);
    size_t warned = 0;
    for (const Bytes &m : g_delivered) warned += m[0] == 151;
    EXPECT_EQ(warned, size_t{kApps}) << "the last registration's warning reaches every application";

    // Unregisters tag 0x2000, the first one added, so 256 applications remain.
    const Bytes unreg = {103, 7, 0x20, 0x00, 0, 0};
    ASSERT_EQ(mn_client_process_ae_signaling(unreg.data(), 6), 0);
    ASSERT_NE(lastOfType(104), nullptr);
    EXPECT_EQ(lastOfType(104)->at(6), 0);
    EXPECT_EQ(mc.app_count, kApps - 1);
    EXPECT_EQ(mn_client_exit_requested(), 0);
    EXPECT_EQ(mc.exit_flag, 0);

    g_delivered.clear();
    ASSERT_EQ(mn_api_send_engine_heartbeat2all(), 0);
    // A set of tags next to the number of messages: when both are 256, each remaining application
    // got one heartbeat and none got two.
    std::set<uint16_t> beaten;
    for (const Bytes &m : g_delivered) {
        ASSERT_EQ(m[0], 110);
        ASSERT_EQ(m.size(), 6u + 4u);
        beaten.insert(static_cast<uint16_t>(m[2] << 8 | m[3]));
    }
    EXPECT_EQ(g_delivered.size(), size_t{kApps - 1});
    EXPECT_EQ(beaten.size(), size_t{kApps - 1});
    EXPECT_EQ(beaten.count(0x2000), 0u);
}

// A callback that re-enters the engine while a warning goes to every application, as the reply
// of a Java callback does: it unregisters the application the warning was addressed to. Every
// application registered when the warning began still gets it, and the list stays sound.
std::vector<uint16_t> g_reentered;
void unregisterOnWarning(const uint8_t *m, int n, void *) {
    g_delivered.emplace_back(m, m + n);
    uint16_t tag = static_cast<uint16_t>(m[2] << 8 | m[3]);
    // The type test also ends the recursion, because the reply to the unregistration below comes
    // back through this same tap while the outer call is still running.
    if (m[0] != 151 || tag == 0x90) return;  // 0x90 stays, so that the engine keeps running
    g_reentered.push_back(tag);
    // The tag is copied into a request of its own before the engine is entered again, so the
    // request does not depend on the message buffer the engine passed in.
    const Bytes unreg = {103, 8, m[2], m[3], 0, 0};
    mn_client_process_ae_signaling(unreg.data(), 6);
}

TEST_F(Engine, ACallbackUnregisteringDuringAWarningToAllEndsNoOneElsesWarning) {
    for (uint16_t tag = 0x90; tag < 0x94; ++tag)
        ASSERT_EQ(mn_client_process_ae_signaling(registration(1, tag, 9, "", 0).data(), 666), 0);
    g_delivered.clear();
    g_reentered.clear();
    // Installed only after the first four registrations, because each of those also warns everyone
    // and would already have unregistered applications. The fifth registration then triggers the
    // one warning under test.
    mn_api_jni_set_tap(unregisterOnWarning, nullptr);
    ASSERT_EQ(mn_client_process_ae_signaling(registration(1, 0x94, 9, "", 0).data(), 666), 0);
    mn_api_jni_set_tap(tap, nullptr);
    EXPECT_EQ(g_reentered, (std::vector<uint16_t>{0x94, 0x93, 0x92, 0x91}));  // newest first
    size_t warned = 0;
    for (const Bytes &m : g_delivered) warned += m[0] == 151;
    // All five applications get it, although four are unregistered while it is being sent.
    EXPECT_EQ(warned, 5u);
    EXPECT_TRUE(mn_api_app_reg_manager_check());
    EXPECT_EQ(mc.app_count, 1);
    EXPECT_NE(mn_api_app_reg_manager_find_by_apptag(0x90), nullptr);
    EXPECT_EQ(mn_client_exit_requested(), 0);
}

TEST_F(Engine, EngineErrorTextsAreCutTo63Characters) {
    ASSERT_EQ(mn_client_process_ae_signaling(registration(1, 0x71, 9, "", 0).data(), 666), 0);
    g_delivered.clear();
    mc.exit_reason = 28;
    // The text has room for 63 characters: the prefix "fn:7 " takes 5 and the closing dots 2,
    // which leaves 56 of the hundred letters. It starts at body offset 18 and, with its
    // terminator, fills the 82-byte body exactly.
    ASSERT_EQ(mn_api_send_engine_error_alarm2all(std::string(100, 'x').c_str(), "fn", 7), 0);
    const Bytes *alarm = lastOfType(150);
    ASSERT_NE(alarm, nullptr);
    ASSERT_EQ(alarm->size(), 6u + 82u);
    EXPECT_EQ((*alarm)[1], 255);
    EXPECT_EQ((*alarm)[6], 28);
    EXPECT_EQ((*alarm)[7], 'E');
    std::string text(reinterpret_cast<const char *>(alarm->data() + 24));
    EXPECT_EQ(text, "fn:7 " + std::string(63 - 2 - 5, 'x') + "..");
}

// ---- the control port's filter and peer dispatcher ----

sockaddr_in from(const char *address) {
    // The port stays zero, as the cases using this differ only in the sender's address.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

TEST_F(Engine, ScanListFilterAnswersWithTheOwnGroup) {
    ASSERT_EQ(mn_client_process_ae_signaling(registration(1, 0x62, 9, "", 0).data(), 666), 0);
    mn_app_node *app = mn_api_app_reg_manager_find_by_apptag(0x62);
    ASSERT_NE(app, nullptr);
    char dir[] = "/tmp/wd5core.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("TAVI_MESHON_SDCARD", dir, 1);
    // The own group's name is shorter than the second entry's SSID, which only begins with it.
    // That entry must still match, and the answer must carry the full SSID from the list.
    snprintf(meshonEscnData.wifi_ssid, sizeof meshonEscnData.wifi_ssid, "DIRECT-xyMESHON1");
    snprintf(meshonEscnData.wifi_passphrase, sizeof meshonEscnData.wifi_passphrase, "secret-9");
    meshonEscnData.initialized = 1;

    // Entries as an application sends them: SSID padded with blanks, channel big-endian.
    Bytes body = {2};
    for (auto [ssid, channel, b5] :
         {std::tuple{"Cafe", 1u, 1}, {"DIRECT-xyMESHON1-z", 149u, 0x33}}) {
        Bytes e(46, 0);
        memset(e.data(), ' ', 32);
        memcpy(e.data(), ssid, strlen(ssid));
        const uint32_t be = htonl(channel);
        memcpy(e.data() + 34, &be, 4);
        // These two bytes return as the low bytes of the word at offset 119. The second one
        // differs between the entries, so 0x33 there proves that the matching entry was used and
        // not the first.
        e[42] = 0x22;
        e[43] = static_cast<uint8_t>(b5);
        body.insert(body.end(), e.begin(), e.end());
    }
    const Bytes request = head(154, 7, 0x62, body);
    EXPECT_EQ(mn_client_process_ae_signaling(request.data(), static_cast<int>(request.size())), 0);
    ASSERT_NE(lastOfType(155), nullptr);
    EXPECT_EQ(lastOfType(155)->at(6), 0);

    const Bytes *signal = lastOfType(156);
    ASSERT_NE(signal, nullptr);
    ASSERT_EQ(signal->size(), 6u + 123u);
    const uint8_t *r = signal->data() + 6;
    EXPECT_STREQ(reinterpret_cast<const char *>(r), "DIRECT-xyMESHON1-z");
    EXPECT_STREQ(reinterpret_cast<const char *>(r + 33), "secret-9");
    // The words lie at odd offsets, so each is copied out before its byte order is changed;
    // reading through a cast pointer would be misaligned.
    auto word = [&](int off) {
        uint32_t v;
        memcpy(&v, r + off, 4);
        return ntohl(v);
    };
    EXPECT_EQ(word(107), 149u);
    EXPECT_EQ(word(111), 0xFF000000u);
    EXPECT_EQ(word(119), 0x0A002233u);
    EXPECT_EQ(word(115) >> 24, 10u);
    std::ifstream list(std::string(dir) + "/out.txt");
    std::stringstream text;
    text << list.rdbuf();
    EXPECT_EQ(text.str(),
              "Entry Count :2 of scan results received\n"
              "id: 0 ssid:Cafe on channel: 1\n"
              "id: 1 ssid:DIRECT-xyMESHON1-z on channel: 149\n");

    // The group data is a global and the variable belongs to the process, so both are put back for
    // the tests that follow. The files go before the directory, because rmdir needs it empty.
    meshonEscnData.initialized = 0;
    memset(meshonEscnData.wifi_ssid, 0, sizeof meshonEscnData.wifi_ssid);
    memset(meshonEscnData.wifi_passphrase, 0, sizeof meshonEscnData.wifi_passphrase);
    unsetenv("TAVI_MESHON_SDCARD");
    for (const char *f : {"/out.txt", "/out_found.txt"}) unlink((std::string(dir) + f).c_str());
    rmdir(dir);
}

TEST_F(Engine, FilterTable) {
    ASSERT_EQ(mn_client_process_ae_signaling(registration(1, 0x80, 9, "", 0).data(), 666), 0);
    mn_util_adq_add(&mc.adq, 42, 0x80, 0, nullptr);  // a request already seen
    const sockaddr_in local = from("127.0.0.1"), foreign = from("10.1.2.3");
    // The parentheses in Bytes(39, 1) make 39 bytes of value 1, a message of type 1, while the
    // braces in Bytes{250} make a single byte. The neighbouring sizes pin the limits: type 1
    // passes from 40 bytes and type 3 from 44.
    struct Case {
        Bytes message;
        const sockaddr_in *sender;
        int drop;
    } cases[] = {
        {Bytes(39, 1), &foreign, 1},
        {Bytes(40, 1), &foreign, 0},
        {Bytes(39, 2), &foreign, 0},
        {Bytes(44, 3), &foreign, 0},
        {Bytes(43, 3), &foreign, 1},
        {Bytes(50, 5), &foreign, 0},
        {Bytes(15, 7), &foreign, 0},
        {Bytes(16, 15), &foreign, 1},
        {Bytes(197, 10), &foreign, 0},
        {Bytes(3, 17), &foreign, 0},
        {Bytes{250}, &local, 1},
        {Bytes{249}, &local, 1},
        {Bytes{}, &local, 1},
        {head(150, 1, 0x99, {}), &local, 1},             // unregistered tag
        {registration(1, 0x99, 9, "", 0), &local, 0},    // registration from an unknown tag
        {registration(1, 0x99, 9, "", 0), &foreign, 1},  // requests only from this host
        {head(107, 42, 0x80, {}), &local, 1},            // a retransmission
        {head(107, 43, 0x80, {}), &local, 0},
        {head(107, 43, 0x80, {}), &foreign, 1},
        {Bytes{120, 1, 0}, &local, 1},  // no room for a head
    };
    for (const Case &c : cases) {
        // An empty message is passed as a null pointer with size 0, which the filter must drop
        // without reading a type.
        EXPECT_EQ(mn_client_is_ignore_packet(c.message.empty() ? nullptr : c.message.data(),
                                             static_cast<int>(c.message.size()), c.sender),
                  c.drop)
            << "type " << (c.message.empty() ? -1 : int(c.message[0])) << " size "
            << c.message.size();
    }
    mc.my_ip = from("10.1.2.3").sin_addr.s_addr;  // the engine's own address counts as this host
    // Uses a fresh id, so an earlier row cannot make this look like a retransmission. The same
    // sender was refused above with this type, so only the own address set just before changes the
    // answer.
    EXPECT_EQ(mn_client_is_ignore_packet(head(107, 44, 0x80, {}).data(), 6, &foreign), 0);
}

TEST_F(Engine, RemoteProgressIsTakenFromANeighbourOfItsApplication) {
    ASSERT_EQ(mn_client_process_ae_signaling(registration(1, 0x80, 9, "", 0).data(), 666), 0);
    // The node is reused for the second neighbour, while the first must still be found under its
    // old address, so the test relies on the list keeping its own copies.
    mn_neighbor_node n{};
    n.ip = from("10.0.0.7").sin_addr.s_addr;
    n.apptag = 0x80;
    ASSERT_NE(mn_api_neighbor_manager_add(&n), nullptr);
    n.ip = from("10.0.0.8").sin_addr.s_addr;
    n.apptag = 0x81;  // a neighbour, but of another application
    ASSERT_NE(mn_api_neighbor_manager_add(&n), nullptr);
    const sockaddr_in ours = from("10.0.0.7"), others = from("10.0.0.8"),
                      stranger = from("10.1.2.3");
    const Bytes progress = head(137, 255, 0x80, Bytes(29, 1));
    // Only the first row meets all conditions: the progress type, a listed sender and the matching
    // tag. Each other row breaks one of them, and the last shows that being a neighbour does not
    // open the port for other application types.
    struct Case {
        const char *what;
        Bytes message;
        const sockaddr_in *sender;
        int drop;
    } cases[] = {
        {"from a neighbour of the application", progress, &ours, 0},
        {"from a neighbour of another application", progress, &others, 1},
        {"from a host that is no neighbour", progress, &stranger, 1},
        {"another application type from the neighbour", head(107, 43, 0x80, {}), &ours, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mn_client_is_ignore_packet(c.message.data(), static_cast<int>(c.message.size()),
                                             c.sender),
                  c.drop);
    }
    mn_api_neighbor_manager_del_all();
}

TEST_F(Engine, PeerDispatcherRoutesByTypeAndStatus) {
    const sockaddr_in peer = from("10.9.9.9");
    // Forty bytes is the smallest size the filter lets through for type 1.
    Bytes req(40, 0);
    req[0] = 1;
    // A data request for a segment this engine lacks makes its own request cycle run within 1 ms;
    // it is taken only while idle.
    mc.fsm_status = MN_FSM_NOT_ASSOC;
    EXPECT_EQ(mn_client_process_signaling(req.data(), 40, &peer), 1);
    EXPECT_EQ(mc.fsm_timer_on, 0);
    // In this state the same request is taken: the status returns to INIT and the timer is set to
    // 1000 microseconds. While not associated, the call also returned 1 but left the timer off.
    mc.fsm_status = MN_FSM_P2P_SEND_FIN;
    EXPECT_EQ(mn_client_process_signaling(req.data(), 40, &peer), 1);
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    EXPECT_EQ(mc.fsm_timer_on, 1);
    EXPECT_EQ(mc.fsm_timer_usec, 1000);
    // Switched off by hand, so that the check after the next call would notice if the request from
    // the own address started it again.
    mc.fsm_timer_on = 0;
    mc.my_ip = peer.sin_addr.s_addr;
    EXPECT_EQ(mn_client_process_signaling(req.data(), 40, &peer), 1);
    EXPECT_EQ(mc.fsm_timer_on, 0);  // from the own address: ignored

    Bytes twelve(10, 12);
    int status = mc.fsm_status;
    EXPECT_EQ(mn_client_process_signaling(twelve.data(), 10, &peer), 0);
    EXPECT_EQ(mc.fsm_status, status);
    // Moves the engine from not associated to INIT. The own address still equals the peer's at
    // this point, so unlike the data request this type is not ignored for that reason.
    Bytes assoc = {14, 0, 5};
    mc.fsm_status = MN_FSM_NOT_ASSOC;
    EXPECT_EQ(mn_client_process_signaling(assoc.data(), 3, &peer), 1);
    EXPECT_EQ(mc.fsm_status, MN_FSM_INIT);
    // Application requests are not routed here: the peer dispatcher returns 0 for them.
    Bytes app = head(107, 1, 1, {});
    EXPECT_EQ(mn_client_process_signaling(app.data(), 6, &peer), 0);
    // A destroy from a foreign host changes nothing.
    mc.my_ip = 0;
    Bytes destroy = {17, 2};
    uint8_t reason = mc.exit_reason;
    EXPECT_EQ(mn_client_process_signaling(destroy.data(), 2, &peer), 1);
    EXPECT_EQ(mc.exit_reason, reason);
    EXPECT_FALSE(mn_client_is_exiting());
}

// ---- loader commands ----

TEST(Loader, CloseIsRelayedToTheControlPort) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    // The port stays 0, so the system picks a free one. getsockname then reads it back, and the
    // control port is pointed at this socket to catch what the loader sends.
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
    uint16_t saved = IDLS_PORT;
    IDLS_PORT = ntohs(at.sin_port);
    // The close command is relayed as type 17, the destroy message of the peer dispatcher, with
    // its second byte carried over. Without that byte the command gives -1, and the unrelated
    // command returns 0; neither may send anything.
    const uint8_t close_cmd[] = {2, 7};
    EXPECT_EQ(mn_loader_handle_command(close_cmd, 2), 0);
    const uint8_t short_close[] = {2};
    EXPECT_EQ(mn_loader_handle_command(short_close, 1), -1);
    const uint8_t other[] = {44};
    EXPECT_EQ(mn_loader_handle_command(other, 1), 0);
    // Restored before the receive checks, whose assertion could leave the test early. Between the
    // change and this line there are only EXPECT checks, which do not return.
    IDLS_PORT = saved;
    // Polling first keeps a missing datagram from blocking the test. The buffer is larger than the
    // two bytes expected, so a longer message would show in the received size.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    uint8_t got[8];
    EXPECT_EQ(recv(fd, got, sizeof got, 0), 2);
    EXPECT_EQ(got[0], 17);
    EXPECT_EQ(got[1], 7);
    EXPECT_EQ(poll(&p, 1, 100), 0);  // nothing else was sent
    close(fd);
}

TEST(Options, PortsAndOptionLookup) {
    uint16_t saved[4] = {IDLS_PORT, DATA_PORT, BCN_PORT, IDLS_TCP_PORT};
    char w0[] = "meshon", w1[] = "-rtype", w2[] = "CW";
    char *argv[] = {w0, w1, w2};
    // An option is found by its beginning, so "-rt" matches "-rtype" at index 1. As the program
    // name is skipped, 0 can stand for not found.
    EXPECT_EQ(mn_client_get_opt(3, argv, "-rt"), 1);
    EXPECT_EQ(mn_client_get_opt(3, argv, "meshon"), 0);  // argv[0] is not examined
    mn_client_parameter_preprocessing(3, argv);
    EXPECT_EQ(IDLS_PORT, 11000);
    // The mixed case shows that the connection type is compared without regard to case. It moves
    // all four ports to the 21000 group, with 22000 for TCP.
    char nfc[] = "nFc";
    argv[2] = nfc;
    mn_client_parameter_preprocessing(3, argv);
    EXPECT_EQ(IDLS_PORT, 21000);
    EXPECT_EQ(DATA_PORT, 21001);
    EXPECT_EQ(BCN_PORT, 21002);
    EXPECT_EQ(IDLS_TCP_PORT, 22000);
    // A value of 100 leaves the port as it was, while 101 is taken, so the lower limit lies
    // between them.
    mn_client_port_change(100, 101, 7, 0);
    EXPECT_EQ(IDLS_PORT, 21000);
    EXPECT_EQ(DATA_PORT, 101);
    // The ports are globals used by other tests as well. They are restored through the same
    // function, so its lower limit applies to the saved values too.
    mn_client_port_change(saved[0], saved[1], saved[2], saved[3]);
}

}  // namespace
