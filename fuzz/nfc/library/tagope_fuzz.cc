// Fuzz target of the tag-operation engine fed as the process manager feeds it. Input: [tag type
// (bit 0: type 2 or 4)][operation][client buffer size, 2 bytes][facts: SAK][answers...], each
// answer [kind][length][bytes]: kind 0 data, 1 a 4-bit answer, 2 silence, 3 an error. The check
// runs first (so that reads and writes find a message), then the operation. The client buffer is
// guarded by its exact heap size, each answer is handed over in a block of its own size, every
// block of the engine must be released when an operation ends, and commands are bounded.
#include <android/log.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "nfc/library/tagope.h"

namespace {

void quiet(int, const char *, const char *, void *) {}

struct Input {
    const uint8_t *p;
    size_t n;
    bool take(uint8_t *out) {
        if (n == 0) return false;
        *out = *p++;
        --n;
        return true;
    }
};

// One operation fed with answers from the input; false when the engine broke a rule.
bool run(Input &in, uint8_t cmdType, TagOpeData data) {
    std::unique_ptr<uint8_t[]> answer;
    NdefDataBuffer desc{};
    int r = NFCSPEC_TAGOPE_requestNextCmd(cmdType, &data);
    for (int steps = 0; r == kTagOpeContinue; ++steps) {
        if (steps > 4096 || data.actualData == nullptr || data.actualData->data == nullptr ||
            data.actualData->size == 0 || data.actualData->size > 261)
            return false;
        uint8_t kind = 3, len = 0;
        in.take(&kind);
        in.take(&len);
        switch (kind & 3) {
            case 0:
            case 1: {
                const size_t n = kind & 1 ? 1 : std::min<size_t>(len, in.n);
                answer.reset(new uint8_t[n == 0 ? 1 : n]);
                for (size_t i = 0; i < n; ++i) in.take(&answer[i]);
                if (kind & 1) answer[0] = static_cast<uint8_t>(len & 0x0F);
                desc = {static_cast<uint16_t>(n), answer.get()};
                data.result = 0;
                data.dataFlag = kDataAnswer;
                data.actualData = &desc;
                data.fourBit = kind & 1;
                break;
            }
            case 2:
                data.result = 1;
                data.dataFlag = data.passiveAck != 0 ? kDataSilence : kNoDat;
                break;
            default:
                data.result = 1;
                data.dataFlag = kNoDat;
                break;
        }
        r = NFCSPEC_TAGOPE_requestNextCmd(cmdType, &data);
    }
    return g_TAGOPE_alloc_mng.count == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    tavi_log_set_sink(quiet, nullptr);
    if (size < 5) return 0;
    const int32_t types[] = {kTagOpeType2, kTagOpeType3, kTagOpeType4};
    // Bit 7 with mod 3 = 0 selects type 1 (HR0 from the SAK byte, HR1 7, a 4-byte UID of zeros).
    const int32_t type =
        bytes[0] % 3 == 0 && (bytes[0] & 0x80) != 0 ? kTagOpeType1 : types[bytes[0] % 3];
    const uint8_t ops[] = {kTagOpeRead,     kTagOpeWrite,  kTagOpeReadOnly,
                           kTagOpeIsFormat, kTagOpeFormat, kTagOpeCheck};
    const uint8_t op = ops[bytes[1] % sizeof ops];
    const uint16_t bufSize = static_cast<uint16_t>((bytes[2] << 8 | bytes[3]) % 2100);
    TagOpeTagParam facts{};
    facts.param[0] = bytes[4];
    facts.param[1] = 7;
    facts.param[2] = 0x04;  // a type 3 tag's IDm is then 04 04 07 04 00..
    facts.sendMaxSize = static_cast<uint16_t>(bytes[0] >> 1);
    if (facts.sendMaxSize == 0) facts.sendMaxSize = 261;
    Input in{bytes + 5, size - 5};

    TagOpeData cancel{};
    NFCSPEC_TAGOPE_requestNextCmd(kTagOpeCancel, &cancel);
    if (NFCSPEC_TAGOPE_presetIsFormatable(type, facts) != 0) abort();
    if (!run(in, kTagOpeIsFormat, {0, nullptr, kNoDat, nullptr, 0, 0})) abort();
    NdefCheckInfo info{};
    if (NFCSPEC_TAGOPE_presetCheckNDEF(type) != 0) abort();
    if (!run(in, kTagOpeCheck, {0, &info, kNoDat, nullptr, 0, 0})) abort();

    // The client's buffer, exactly as large as it says.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufSize == 0 ? 1 : bufSize]);
    for (uint16_t i = 0; i < bufSize; ++i) buffer[i] = static_cast<uint8_t>(i);
    NdefDataBuffer client{bufSize, buffer.get()};
    TagOpeData request{0, nullptr, kNoDat, nullptr, 0, 0};
    int preset = 0;
    switch (op) {
        case kTagOpeRead:
            preset = NFCSPEC_TAGOPE_presetReadData(type);
            request = {0, nullptr, kDataRead, &client, 0, 0};
            break;
        case kTagOpeWrite:
            preset = NFCSPEC_TAGOPE_presetWriteData(type);
            request = {0, nullptr, kDataWrite, &client, 0, 0};
            break;
        case kTagOpeReadOnly:
            preset = NFCSPEC_TAGOPE_presetSetReadOnly(type);
            break;
        case kTagOpeFormat:
            preset = NFCSPEC_TAGOPE_presetDoFormatable(type);
            break;
        case kTagOpeIsFormat:
            preset = NFCSPEC_TAGOPE_presetIsFormatable(type, facts);
            break;
        default:
            preset = NFCSPEC_TAGOPE_presetCheckNDEF(type);
            request = {0, &info, kNoDat, nullptr, 0, 0};
            break;
    }
    if (preset != 0) abort();
    if (!run(in, op, request)) abort();
    if (op == kTagOpeRead && client.size > bufSize) abort();
    return 0;
}
