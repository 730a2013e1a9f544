/*
 * Configuration readers (see termconf.h): one setting at a time from the file, checked by position
 * against the expected lengths, matched by name, converted as hexadecimal.
 */
#include "nfc/controller/termconf.h"

#include <cstdio>
#include <cstring>

#include "nfc/controller/nfc_log.h"
#include "platform/vnfc/vnfc_node.h"

// Fills caller-supplied buffers with polling settings and RF register values taken from two text
// files, or from built-in defaults. The VNFC_ entry points call the TERMCONF_ readers, which check
// their arguments, open the file and then split, check, convert and store a fixed number of
// settings. A missing file or the first fault makes the reader write the complete default set over
// whatever was stored so far, and the call still returns 0. Only rejected arguments give an error,
// and they leave the buffers untouched. The RF reader also records its entry count in g_rfEntries,
// which the RF debug print relies on.
#define TERMCONF_TAG "TERMCONF"
#define VNFC_TAG "VNFC"

namespace {

// The longest key, pollGapListenTimeTypeF424k, has 26 characters; a longer key needs a larger
// limit here.
constexpr size_t kNameMax = 27;
constexpr size_t kValueMax = 9;
// Budget for one TERMCONF_readSetting call, not for the whole file. Name characters count towards
// it too, but it is tested only inside a comment.
constexpr size_t kCommentMax = 5000;
constexpr int kPollSettings = 14;

// The lengths define the contents: a full array has no terminating zero, so neither array may be
// passed to string functions.
struct ConfSetting {
    uint8_t nameLen;
    char name[kNameMax];
    uint8_t valueLen;
    char value[kValueMax];
};

// The slash is included so that a comment can follow a value directly, as in "0F// text".
bool isValueEnd(int c) { return c == ' ' || c == '/' || c == '\t' || c == '\n' || c == EOF; }

// Reads "name,value" from the current file position and leaves the file just behind the character
// that ended the value, ready for the next call. False means a limit was exceeded; end of file is
// not reported as a failure here.
bool TERMCONF_readSetting(FILE *f, ConfSetting *s) {
    memset(s, 0, sizeof *s);
    size_t skipped = 0;
    for (;;) {
        // Kept as int so that EOF stays distinct from every character.
        int c = getc(f);
        // One slash is enough to start a comment before or within a name. The comment runs through
        // its newline, and the name then continues with the next line's first character. Blanks
        // and empty lines outside comments are not skipped but become part of the name.
        if (c == '/') {
            while (c != '\n' && c != EOF) {
                if (++skipped > kCommentMax) {
                    NFC_LOGE(TERMCONF_TAG, "safe logic");
                    return false;
                }
                c = getc(f);
            }
            continue;
        }
        // At end of file the value loop below meets EOF as well, so the setting comes back with an
        // empty value, which the callers' length checks reject.
        if (c == ',' || c == EOF) break;
        if (s->nameLen == kNameMax) {
            NFC_LOGE(TERMCONF_TAG, "config name over max size");
            return false;
        }
        s->name[s->nameLen++] = static_cast<char>(c);
        ++skipped;
    }
    for (;;) {
        const int c = getc(f);
        // Exactly one ending character is consumed. After "0F" and two spaces, the second space
        // would become the first character of the next name and fail its length check.
        if (isValueEnd(c)) break;
        if (s->valueLen == kValueMax) {
            NFC_LOGE(TERMCONF_TAG, "config contents over max size");
            return false;
        }
        s->value[s->valueLen++] = static_cast<char>(c);
    }
    return true;
}

// The value as hexadecimal; false for an empty value or a character that is no hex digit.
bool hexValue(const ConfSetting &s, uint32_t *out) {
    if (s.valueLen == 0) return false;
    // Nine hex digits need 36 bits, so the sum is built in 64 bits and checked against the 32-bit
    // range afterwards. Example: "1770" gives 6000.
    uint64_t v = 0;
    for (size_t i = 0; i < s.valueLen; ++i) {
        const char c = s.value[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        v = v * 16 + static_cast<uint64_t>(d);
    }
    if (v > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Comparing the length first prevents a prefix from matching, such as RF1 against RF14.
bool nameIs(const ConfSetting &s, const char *key) {
    return strlen(key) == s.nameLen && memcmp(s.name, key, s.nameLen) == 0;
}

struct PollKey {
    const char *name;
    uint8_t digits;
};
// The row index has two uses: the lengths expected at that position in the file, and the key
// number that storePoll switches on. Reordering rows therefore means changing storePoll too, and
// fewer rows than kPollSettings would leave a null name that readPollFile hands to strlen.
constexpr PollKey kPollKeys[kPollSettings] = {{"selectPollType", 2},
                                              {"rfOnToPollTimeTypeA", 4},
                                              {"rfOnToPollTimeTypeB", 4},
                                              {"rfOnToPollTimeTypeF424k", 4},
                                              {"rfOnToPollTimeTypeF212k", 4},
                                              {"pollGapListenTimeTypeA", 2},
                                              {"pollGapListenTimeTypeB", 2},
                                              {"pollGapListenTimeTypeF424k", 2},
                                              {"listenTime", 2},
                                              {"typeAWait", 2},
                                              {"typeFWait", 2},
                                              {"typeBWait", 2},
                                              {"autoPollOffListen", 2},
                                              {"spdTime", 2}};

void storePoll(int key, uint32_t v, uint8_t *pollType, uint16_t *rf, PollListenRecord *l) {
    switch (key) {
        case 0:
            *pollType = static_cast<uint8_t>(v);
            break;
        case 1:
        case 2:
        case 3:
        case 4:
            // Keys 1 to 4 map to rf[0] to rf[3], so rfOnToPollTimeTypeF424k, key 3, lands in
            // rf[2]. The cast loses nothing, because these values have exactly four hex digits.
            rf[key - 1] = static_cast<uint16_t>(v);
            break;
        case 5:
        case 6:
        case 7:
            // Keys 5 to 7 map to elements 0 to 2; unlike the times above, there is no entry for
            // F212k.
            l->pollGapListenTime[key - 5] = static_cast<uint8_t>(v);
            break;
        case 8:
            l->listenTime = static_cast<uint8_t>(v);
            break;
        case 9:
            l->typeAWait = v & 0xFF;
            break;
        case 10:
            l->typeFWait = v & 0xFF;
            break;
        case 11:
            l->typeBWait = v & 0xFF;
            break;
        case 12:
            l->autoPollOffListen = static_cast<uint8_t>(v);
            break;
        default:
            l->spdTime = static_cast<uint8_t>(v);
            break;
    }
}

// Sets every field that storePoll can set, so values left by a partly read file do not survive. A
// new setting needs a default here as well.
void pollDefaults(uint8_t *pollType, uint16_t *rf, PollListenRecord *l) {
    *pollType = 0x0F;
    rf[0] = 6000;
    rf[1] = 6000;
    rf[2] = 21000;
    rf[3] = 21000;
    l->pollGapListenTime[0] = 10;
    l->pollGapListenTime[1] = 10;
    l->pollGapListenTime[2] = 10;
    l->listenTime = 15;
    l->typeAWait = 2;
    l->typeFWait = 0;
    l->typeBWait = 1;
    l->autoPollOffListen = 7;
    l->spdTime = 1;
}

// Reads the fourteen settings into the buffers; false at the first fault (already logged).
bool readPollFile(FILE *f, uint8_t *pollType, uint16_t *rf, PollListenRecord *l) {
    for (int i = 0; i < kPollSettings; ++i) {
        ConfSetting s;
        if (!TERMCONF_readSetting(f, &s)) return false;
        // Lengths are checked by position but the name is looked up in the whole table, so
        // neighbours of equal shape, such as rfOnToPollTimeTypeA and rfOnToPollTimeTypeB, may swap
        // places.
        if (s.nameLen != strlen(kPollKeys[i].name) || s.valueLen != kPollKeys[i].digits) {
            NFC_LOGE(TERMCONF_TAG, "wrong length poll config file [num=%d]", i);
            return false;
        }
        uint32_t v = 0;
        if (!hexValue(s, &v)) {
            NFC_LOGE(TERMCONF_TAG, "TERMCONF fail");
            return false;
        }
        int key = -1;
        for (int k = 0; k < kPollSettings && key < 0; ++k) {
            if (nameIs(s, kPollKeys[k].name)) key = k;
        }
        if (key < 0) {
            NFC_LOGE(TERMCONF_TAG, "not match setting name(%x)",
                     static_cast<unsigned char>(s.name[0]));
            return false;
        }
        storePoll(key, v, pollType, rf, l);
    }
    return true;
}

struct RfKey {
    const char *name;
    uint16_t reg;
    uint32_t defaultValue;
};
// The first three rows are the complete set for the smaller block. Three-letter names must stay
// ahead of four-letter ones, because readRfFile derives the expected name length from the
// position.
constexpr RfKey kRfKeys[] = {{"RF6", 0x0020, 0x040C043F},
                             {"RF7", 0x0024, 0x143F133F},
                             {"RF8", 0x0034, 0x60000000},
                             {"RF14", 0x0028, 0x1F280000},
                             {"RF15", 0x0030, 0x28080000}};
constexpr uint32_t kPlainChipClearBit = 1u << 23;

int g_rfEntries = 3;  // of the last chip variant read, for the debug print

// Stores register and value most significant byte first, whatever the host byte order. The RF6
// default becomes 00 20 04 0C 04 3F.
void writeEntry(uint8_t *block, int index, uint16_t reg, uint32_t v) {
    uint8_t *e = block + static_cast<size_t>(index) * kRfEntrySize;
    e[0] = static_cast<uint8_t>(reg >> 8);
    e[1] = static_cast<uint8_t>(reg);
    e[2] = static_cast<uint8_t>(v >> 24);
    e[3] = static_cast<uint8_t>(v >> 16);
    e[4] = static_cast<uint8_t>(v >> 8);
    e[5] = static_cast<uint8_t>(v);
}

void rfDefaults(uint8_t *block, int entries) {
    for (int i = 0; i < entries; ++i) writeEntry(block, i, kRfKeys[i].reg, kRfKeys[i].defaultValue);
}

bool readRfFile(FILE *f, uint8_t *block, int entries) {
    for (int i = 0; i < entries; ++i) {
        ConfSetting s;
        if (!TERMCONF_readSetting(f, &s)) return false;
        const size_t nameLen = i < 3 ? 3 : 4;
        if (s.nameLen != nameLen || s.valueLen != 8) {
            NFC_LOGE(TERMCONF_TAG, "wrong length rf config file [num=%d]", i);
            return false;
        }
        const RfKey *key = nullptr;
        for (const RfKey &k : kRfKeys) {
            if (nameIs(s, k.name)) key = &k;
        }
        if (key == nullptr) {
            NFC_LOGE(TERMCONF_TAG, "not match setting name(%x)",
                     static_cast<unsigned char>(s.name[0]));
            return false;
        }
        uint32_t v = 0;
        if (!hexValue(s, &v)) {
            NFC_LOGE(TERMCONF_TAG, "TERMCONF fail");
            return false;
        }
        // Applies to the first entry of the three-entry block only: 0x048C043F from the file
        // becomes 0x040C043F. The RF6 default already has this bit clear, so rfDefaults needs no
        // mask.
        if (entries == 3 && i == 0) v &= ~kPlainChipClearBit;
        // Entries keep the order of the file, while the register number comes from the matched
        // name, so swapped lines still pair each value with its own register.
        writeEntry(block, i, key->reg, v);
    }
    return true;
}

FILE *openConf(const char *name) {
    char path[512];
    // A path that cannot be built is treated like a file that cannot be opened: the caller gets
    // null and uses the defaults.
    if (vnfcEtcPath(name, path, sizeof path) == nullptr) return nullptr;
    return fopen(path, "r");
}

}  // namespace

extern "C" int TERMCONF_readPollListenConf(uint8_t *pollType, int count, uint16_t *rfOnToPoll,
                                           PollListenRecord *listen) {
    // The count is only a check that the caller's array has the expected size; the code below
    // works with fixed indices and does not use it again.
    if (count != kTermconfPollTimes || pollType == nullptr || rfOnToPoll == nullptr ||
        listen == nullptr) {
        NFC_LOGW(TERMCONF_TAG, "parameter error");
        return 1;
    }
    FILE *f = openConf("auto_polling.cfg");
    if (f == nullptr) {
        NFC_LOGW(TERMCONF_TAG, "file open error");
        pollDefaults(pollType, rfOnToPoll, listen);
    } else {
        NFC_LOGD(TERMCONF_TAG, "File open success");
        if (!readPollFile(f, pollType, rfOnToPoll, listen)) {
            pollDefaults(pollType, rfOnToPoll, listen);
        }
        fclose(f);
    }
    TERMCONF_debugPrint_autoCnf(pollType, rfOnToPoll, listen);
    return 0;
}

extern "C" int TERMCONF_readRfConf(int size, uint8_t *block) {
    int entries;
    // The block size alone selects the variant, and with it how many entries are read and written.
    if (size == static_cast<int>(kRfBlockPlain)) {
        NFC_LOGD(TERMCONF_TAG, "read rf.cfg for vesk");
        entries = 3;
    } else if (size == static_cast<int>(kRfBlockLater)) {
        NFC_LOGD(TERMCONF_TAG, "read rf.cfg for vesk_kai");
        entries = 5;
    } else {
        NFC_LOGW(TERMCONF_TAG, "parameter error");
        return 1;
    }
    if (block == nullptr) {
        NFC_LOGW(TERMCONF_TAG, "parameter error");
        return 1;
    }
    // Set only after both arguments have passed, and before the print at the end, which takes its
    // loop count from here.
    g_rfEntries = entries;
    FILE *f = openConf("rf.cfg");
    if (f == nullptr) {
        NFC_LOGW(TERMCONF_TAG, "file open error");
        rfDefaults(block, entries);
    } else {
        NFC_LOGD(TERMCONF_TAG, "File open success");
        if (!readRfFile(f, block, entries)) rfDefaults(block, entries);
        fclose(f);
    }
    TERMCONF_debugPrint_rfCnf(block);
    return 0;
}

extern "C" void TERMCONF_debugPrint_autoCnf(const uint8_t *pollType, const uint16_t *rf,
                                            const PollListenRecord *l) {
    if (pollType == nullptr || rf == nullptr || l == nullptr) return;
    NFC_LOGD(TERMCONF_TAG, "selectPollType=0x%x", *pollType);
    for (int i = 0; i < kTermconfPollTimes; ++i) {
        NFC_LOGD(TERMCONF_TAG, "pollTime_rfOnToPoll[%d]=0x%x", i, rf[i]);
    }
    for (int i = 0; i < 3; ++i) {
        NFC_LOGD(TERMCONF_TAG, "pollGapListenTime[%d]=0x%x", i, l->pollGapListenTime[i]);
    }
    NFC_LOGD(TERMCONF_TAG, "listenTime=0x%x", l->listenTime);
    NFC_LOGD(TERMCONF_TAG, "typeAWait=0x%x", l->typeAWait);
    NFC_LOGD(TERMCONF_TAG, "typeFWait=0x%x", l->typeFWait);
    NFC_LOGD(TERMCONF_TAG, "typeBWait=0x%x", l->typeBWait);
    NFC_LOGD(TERMCONF_TAG, "autoPollOffListen=0x%x", l->autoPollOffListen);
    NFC_LOGD(TERMCONF_TAG, "spdTime=0x%x", l->spdTime);
}

// The block must hold at least as many entries as the last accepted TERMCONF_readRfConf call used,
// or three before the first such call, since the size is not passed in.
extern "C" void TERMCONF_debugPrint_rfCnf(const uint8_t *block) {
    if (block == nullptr) return;
    for (int i = 0; i < g_rfEntries; ++i) {
        const uint8_t *e = block + static_cast<size_t>(i) * kRfEntrySize;
        NFC_LOGD(TERMCONF_TAG, "rf=0x%02x%02x,0x%02x%02x%02x%02x", e[0], e[1], e[2], e[3], e[4],
                 e[5]);
    }
}

extern "C" int VNFC_getPollListenSetting(uint8_t *pollType, int count, uint16_t *rfOnToPoll,
                                         PollListenRecord *listen) {
    // Non-zero comes from rejected arguments alone; an absent or faulty file has already been
    // answered with defaults and 0.
    if (TERMCONF_readPollListenConf(pollType, count, rfOnToPoll, listen) != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_getPollListenSetting() file read fail");
        return kTermconfFileFail;
    }
    return 0;
}

extern "C" int VNFC_getRfSetting(int size, uint8_t *block) {
    if (TERMCONF_readRfConf(size, block) != 0) {
        NFC_LOGE(VNFC_TAG, "VNFC_getRfSetting() file read fail");
        return kTermconfFileFail;
    }
    return 0;
}
