// Configuration file, exclusions and the path check of the scan daemon (see config.h).
//
// The file is scrambled with the low bytes of a 128-bit xorshift generator seeded from a text;
// scrambling and descrambling are the same operation. The text format is one "key = value" a
// line, '#' comments, values bare or between single quotes, a backslash escaping the next
// character. Any malformed line makes the whole file fail, so that a damaged file never starts the
// daemon with half its exclusions.
#include "scan/scanbroker/config.h"

#include <android/log.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan/scanbroker/fsops.h"
#include "scan/scanbroker/session.h"

namespace scanbroker {

// Descrambles the configuration bytes, parses them into a linked list of key and value entries,
// and derives from it the exclusion list and the allowed peer uids; the path check then consults
// the exclusions. The order is seedDescrambler, descramble, configParse, then the two builders,
// which copy what they keep. The generator state and the exclusion list are globals without a
// lock, so both have to be settled before client threads start to check paths.
ScrambleState g_scrambleState;
char **g_exclusionList = nullptr;

namespace {

constexpr char kTag[] = "scanbrokerd";

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Copies a key or value: a text of more than one character that begins with a quote loses its
// first and last characters; a backslash stands for the character after it.
char *cfgUnescape(const char *text, size_t length) {
    // The length test keeps a lone quote from taking the size_t length below zero, where it would
    // wrap. Two quotes with nothing between them give an empty string.
    if (length > 1 && text[0] == '\'') {
        text++;
        length -= 2;
    }
    // Removing escapes can only shorten the text, so length + 1 bytes hold the result and its
    // terminator.
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr) return nullptr;
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        // A backslash in the last position has nothing to escape and is copied as itself;
        // elsewhere the four characters a\'b come out as a'b.
        if (text[i] == '\\' && i + 1 < length) i++;
        copy[out++] = text[i];
    }
    copy[out] = '\0';
    return copy;
}

// Parses one line; false when it is malformed. Adds at most one entry at the head of *list.
bool parseLine(const char *p, const char *end, ConfigEntry **list) {
    while (p < end && isBlank(*p)) p++;
    if (p == end || *p == '#') return true;
    const char *key = p;
    while (p < end && isKeyChar(*p)) p++;
    size_t keyLength = static_cast<size_t>(p - key);
    if (keyLength == 0) return false;
    while (p < end && isBlank(*p)) p++;
    if (p == end || *p != '=') return false;
    p++;
    while (p < end && isBlank(*p)) p++;
    // A value is required after the equals sign; an empty one has to be written as two quotes.
    if (p == end) return false;
    const char *value = p;
    if (*p == '\'') {
        p++;
        while (p < end && *p != '\'') {
            // Steps over an escaped character so that an escaped quote does not end the value. The
            // backslash stays in the span and is removed by cfgUnescape.
            if (*p == '\\' && p + 1 < end) p++;
            p++;
        }
        if (p < end) p++;  // the closing quote
    } else {
        while (p < end && !isBlank(*p) && *p != '\r' && *p != '\n' && *p != '\0') p++;
    }
    size_t valueLength = static_cast<size_t>(p - value);
    if (valueLength == 0) return false;
    while (p < end && isBlank(*p)) p++;
    // After the value only blanks and a comment may follow, so "a = b c" fails. In "a = b #c" the
    // value is "b", but in "a = b#c" it is "b#c", because a bare value runs to the next blank.
    if (p != end && *p != '#') return false;

    auto *entry = static_cast<ConfigEntry *>(calloc(1, sizeof(ConfigEntry)));
    if (entry == nullptr) return false;
    entry->key = cfgUnescape(key, keyLength);
    entry->value = cfgUnescape(value, valueLength);
    // Either copy may have failed; free accepts null, so one path releases whichever was made.
    if (entry->key == nullptr || entry->value == nullptr) {
        free(entry->key);
        free(entry->value);
        free(entry);
        return false;
    }
    entry->next = *list;
    *list = entry;
    return true;
}

// RFC 1321 MD5.
struct Md5 {
    uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    // Total number of bytes fed in. Modulo 64 it also tells how far block is filled, so no
    // separate fill count is kept.
    uint64_t bytes = 0;
    unsigned char block[64];

    // The shift must lie between 1 and 31, as all values in kS do; shifting a 32-bit value by 32
    // is undefined.
    static uint32_t rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

    // Mixes one 64-byte chunk into the state. The rounds work on copies that are added to the old
    // state at the end, so the result depends on every chunk before it.
    void transform(const unsigned char *chunk) {
        static const uint32_t kK[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        static const int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t m[16];
        for (int i = 0; i < 16; i++) {
            // Assembles each word low byte first by shifts, so the bytes 01 02 03 04 give
            // 0x04030201 whatever the host's byte order or the chunk's alignment.
            m[i] = static_cast<uint32_t>(chunk[i * 4]) |
                   (static_cast<uint32_t>(chunk[i * 4 + 1]) << 8) |
                   (static_cast<uint32_t>(chunk[i * 4 + 2]) << 16) |
                   (static_cast<uint32_t>(chunk[i * 4 + 3]) << 24);
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; i++) {
            uint32_t f;
            int g;
            // The mixing function and the order of the message words change every 16 rounds: round
            // 16 reads word (5 * 16 + 1) % 16 = 1, round 17 reads word 6.
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The old d becomes a, so it is saved before the registers move along.
            uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + kK[i] + m[g], kS[i]);
            a = next;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }

    void update(const unsigned char *data, size_t length) {
        size_t used = static_cast<size_t>(bytes % 64);
        bytes += length;
        while (length > 0) {
            // Takes no more than the block has room for. With 60 bytes held and 10 arriving, 4
            // complete the block, which is transformed, and the other 6 start the next one.
            size_t take = 64 - used < length ? 64 - used : length;
            memcpy(block + used, data, take);
            used += take;
            data += take;
            length -= take;
            if (used == 64) {
                transform(block);
                used = 0;
            }
        }
    }

    // Pads, appends the length and writes out the state. This changes the state, so an object
    // gives one digest and cannot be fed further.
    void finish(unsigned char digest[16]) {
        // Taken before the padding, because update counts padding bytes too.
        uint64_t bits = bytes * 8;
        static const unsigned char kPad[64] = {0x80};
        size_t used = static_cast<size_t>(bytes % 64);
        // Pads to 56 modulo 64, which leaves 8 bytes for the length. A 3-byte text gets 53 bytes;
        // with 60 bytes in the block, 60 more are added and the length ends the following block.
        update(kPad, used < 56 ? 56 - used : 120 - used);
        unsigned char length[8];
        for (int i = 0; i < 8; i++) length[i] = static_cast<unsigned char>(bits >> (8 * i));
        update(length, 8);
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++)
                digest[i * 4 + j] = static_cast<unsigned char>(state[i] >> (8 * j));
        }
    }
};

// A null list holds nothing, and a null digest limits the comparison to the text itself.
bool listHas(char *const *list, const char *text, const char *digest) {
    if (list == nullptr) return false;
    for (char *const *entry = list; *entry != nullptr; entry++) {
        if (strcmp(*entry, text) == 0 || (digest != nullptr && strcmp(*entry, digest) == 0)) {
            return true;
        }
    }
    return false;
}

bool isDigestText(const char *text) {
    size_t i = 0;
    for (; text[i] != '\0'; i++) {
        char c = text[i];
        // The test for position 32 rejects a longer text at its 33rd character, before the final
        // length check.
        if (i == 32 || !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return i == 32;
}

bool listIsEmpty(char *const *list) { return list == nullptr || list[0] == nullptr; }

// Digests are computed only when some entry could equal one: 32 lower-case hex digits.
bool listHasDigest(char *const *list) {
    if (list == nullptr) return false;
    for (char *const *entry = list; *entry != nullptr; entry++) {
        if (isDigestText(*entry)) return true;
    }
    return false;
}

}  // namespace

// Packs the first 16 bytes of the text into the four words, most significant byte first, and
// ignores the rest. An incomplete group is not shifted up: "abcde" gives 0x61626364, 0x65, 0 and
// 0. A null text counts as an empty one.
void seedDescrambler(const char *text) {
    uint32_t words[4] = {0, 0, 0, 0};
    const auto *p = reinterpret_cast<const unsigned char *>(text != nullptr ? text : "");
    bool ended = false;
    for (int w = 0; w < 4 && !ended; w++) {
        for (int i = 0; i < 4; i++) {
            if (*p == '\0') {
                ended = true;
                break;
            }
            words[w] = words[w] * 256 + *p++;
        }
    }
    g_scrambleState = {words[0], words[1], words[2], words[3]};
}

// Advances the shared state by one step and returns the new last word, so a result depends on how
// many were drawn since seeding.
uint32_t xorshiftNext() {
    ScrambleState &s = g_scrambleState;
    uint32_t t = s.x ^ (s.x << 11);
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    s.w = s.w ^ (s.w >> 19) ^ t ^ (t >> 8);
    return s.w;
}

// Uses one generator step per byte, so the generator must be freshly seeded when the first byte is
// taken; a second call carries on where the first stopped. Source and destination may be the same
// buffer.
void descramble(const unsigned char *source, unsigned char *destination, size_t length) {
    for (size_t i = 0; i < length; i++) {
        destination[i] = static_cast<unsigned char>(source[i] ^ (xorshiftNext() & 0xFF));
    }
}

// The text needs no terminator, since all reading is bounded by its length, and the last line may
// lack its newline. On failure the entries parsed so far are freed.
ConfigEntry *configParse(const char *text, size_t length, bool *ok) {
    ConfigEntry *list = nullptr;
    const char *end = text + length;
    const char *line = text;
    while (line < end) {
        const char *lf =
            static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const char *lineEnd = lf != nullptr ? lf : end;
        if (!parseLine(line, lineEnd, &list)) {
            configFree(list);
            *ok = false;
            return nullptr;
        }
        line = lf != nullptr ? lf + 1 : end;
    }
    *ok = true;
    return list;
}

void configFree(ConfigEntry *list) {
    while (list != nullptr) {
        ConfigEntry *next = list->next;
        free(list->key);
        free(list->value);
        free(list);
        list = next;
    }
}

// Replaces the old list, which is freed first; after a memory failure the global stays null, and
// prepareDaemon then fails the start.
int buildExclusionList(const ConfigEntry *list) {
    freeExclusionList();
    size_t count = 0;
    for (const ConfigEntry *e = list; e != nullptr; e = e->next) {
        if (strcmp(e->key, "exclude") == 0) count++;
    }
    // Skipped entries are counted too, so slots may be left over. The zeros from calloc end the
    // list wherever the used part stops.
    auto **slots = static_cast<char **>(calloc(count + 1, sizeof(char *)));
    if (slots == nullptr) return kBrokerFailed;
    size_t used = 0;
    for (const ConfigEntry *e = list; e != nullptr; e = e->next) {
        if (strcmp(e->key, "exclude") != 0) continue;
        if (e->value[0] != '/') {
            __android_log_print(ANDROID_LOG_ERROR, kTag,
                                "skipping non absolute path in exclusion list : %s", e->value);
            continue;
        }
        // Stored normalised, as the paths they are compared with are.
        slots[used] = strdup(e->value);
        if (slots[used] == nullptr) {
            for (size_t i = 0; i < used; i++) free(slots[i]);
            free(slots);
            return kBrokerFailed;
        }
        normalizePath(slots[used]);
        used++;
    }
    // Published only once complete, so a failure above leaves no partial list behind.
    g_exclusionList = slots;
    return kBrokerOk;
}

void freeExclusionList() {
    if (g_exclusionList == nullptr) return;
    for (char **e = g_exclusionList; *e != nullptr; e++) free(*e);
    free(g_exclusionList);
    // Resetting the pointer makes a repeated call harmless; prepareDaemon and buildExclusionList
    // both free the list.
    g_exclusionList = nullptr;
}

// Collects the uids of all matching keys; "1000,2000" adds two. After a failure the vector may
// hold the uids read before the bad one and must not be used.
int buildAllowedUids(const ConfigEntry *list, std::vector<uid_t> &uids) {
    uids.clear();
    for (const ConfigEntry *e = list; e != nullptr; e = e->next) {
        if (strcmp(e->key, "allowed_uid") != 0) continue;
        const char *p = e->value;
        for (;;) {
            char *end = nullptr;
            errno = 0;
            // strtoul would accept leading blanks and a sign. Demanding a digit rejects "-1", an
            // empty value and the end of "1000,".
            if (*p < '0' || *p > '9') return kBrokerFailed;
            unsigned long uid = strtoul(p, &end, 10);
            // 0xFFFFFFFF is the uid -1, which stands for no uid, so the largest accepted value is
            // one below it.
            if (errno != 0 || uid > 0xFFFFFFFEul) return kBrokerFailed;
            uids.push_back(static_cast<uid_t>(uid));
            if (*end == '\0') break;
            if (*end != ',') return kBrokerFailed;
            p = end + 1;
        }
    }
    if (uids.empty()) {
        uids.push_back(getuid());
        if (getuid() != 0) uids.push_back(0);
    }
    return kBrokerOk;
}

// Hashes the text without its terminator and writes 32 lower-case digits and a null; a byte 0x3f
// becomes "3f".
void md5HexOfString(const char *text, char out[33]) {
    Md5 md5;
    md5.update(reinterpret_cast<const unsigned char *>(text), strlen(text));
    unsigned char digest[16];
    md5.finish(digest);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        out[i * 2] = kHex[digest[i] >> 4];
        out[i * 2 + 1] = kHex[digest[i] & 15];
    }
    out[32] = '\0';
}

// Tests the path, then each parent in turn, so excluding a directory excludes what lies beneath
// it: with "/a/b" listed, "/a/b/c" is refused on the second pass. A null path or a failed copy
// also answers 0, so an error refuses the scan.
int isPathAllowedWith(char *const *requestList, const char *path) {
    if (path == nullptr) return 0;
    // With both lists empty nothing can match: no copy, normalising or digests.
    if (listIsEmpty(g_exclusionList) && listIsEmpty(requestList)) return 1;
    char *copy = strdup(path);
    if (copy == nullptr) return 0;
    // Compare the path the file system will open: "/x/./y" and "/x//y" are "/x/y".
    normalizePath(copy);
    char digest[33];
    // Decided once for the whole walk, because otherwise every parent directory would be hashed
    // for nothing.
    bool digests = listHasDigest(g_exclusionList) || listHasDigest(requestList);
    for (;;) {
        if (digests) md5HexOfString(copy, digest);
        const char *match = digests ? digest : nullptr;
        if (listHas(g_exclusionList, copy, match) || listHas(requestList, copy, match)) {
            free(copy);
            return 0;
        }
        if (parentDir(copy) == 0) break;
    }
    free(copy);
    return 1;
}

// The untyped first parameter gives this the shape of the scan callbacks' path check, with the
// session as user data. A null session leaves just the global list.
int isPathAllowed(void *session, const char *path) {
    auto *s = static_cast<Session *>(session);
    return isPathAllowedWith(s != nullptr ? s->requestExclusions : nullptr, path);
}

}  // namespace scanbroker
