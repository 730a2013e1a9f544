// Fuzz target of the tag-operation engine against a tag model holding fuzzed memory. Input:
// [model (bit 0: type 2 or type 4)][SAK][memory...]; for type 4 the first 15 memory bytes are the
// CC file and the rest the NDEF file. Is-formatable, check, read, write, set read-only and format
// run in turn; every block of the engine must be released after each, commands are bounded, and
// only set read-only may touch the type 2 tag's UID and lock bytes (pages 0 to 2).
#include <android/log.h>

#include <cstdlib>

#include "nfc/library/tagope.h"
#include "tests/support/tag_models.h"
#include "tests/support/tagope_driver.h"

namespace {

void quiet(int, const char *, const char *, void *) {}

using tavi::test::TagBytes;

void expectClean(const tavi::test::TagOpeRun &r) {
    if (!r.bounded || r.ret == kTagOpeContinue || g_TAGOPE_alloc_mng.count != 0) abort();
    for (const TagBytes &c : r.commands)
        if (c.empty() || c.size() > 261) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    using namespace tavi::test;
    tavi_log_set_sink(quiet, nullptr);
    if (size < 3 || size > 4200) return 0;
    const int kind = bytes[0] % 3 == 0 && (bytes[0] & 0x80) != 0 ? 3 : bytes[0] % 3;
    const bool type4 = kind == 2;
    const int32_t type = kind == 0   ? kTagOpeType2
                         : kind == 1 ? kTagOpeType3
                         : kind == 2 ? kTagOpeType4
                                     : kTagOpeType1;
    std::unique_ptr<TagModel> tag;
    Type2Tag *t2 = nullptr;
    const TagBytes idm = {0x01, 0x2E, 3, 4, 5, 6, 7, 8};
    Type1Tag *t1 = nullptr;
    const uint8_t hr0 = (bytes[0] & 0x40) != 0 ? 0x11 : 0x12;
    if (kind == 3) {
        TagBytes mem(bytes + 2, bytes + size);
        mem.resize(std::max<size_t>(128, (mem.size() + 127) / 128 * 128), 0);
        t1 = new Type1Tag(hr0, bytes[1], std::move(mem));
        tag.reset(t1);
    } else if (kind == 1) {
        auto *t3 = new Type3Tag(idm, (size - 2 + 15) / 16);
        std::copy(bytes + 2, bytes + size, t3->memory().begin());
        tag.reset(t3);
    } else if (type4) {
        const size_t ccLen = std::min<size_t>(15, size - 2);
        TagBytes cc(bytes + 2, bytes + 2 + ccLen);
        TagBytes file(bytes + 2 + ccLen, bytes + size);
        tag.reset(new Type4Tag(cc, file, {(bytes[0] & 8) == 0, true}));
    } else {
        TagBytes mem(bytes + 2, bytes + size);
        mem.resize(std::max<size_t>(16, (mem.size() + 3) / 4 * 4), 0);
        t2 = new Type2Tag(std::move(mem));
        tag.reset(t2);
    }
    TagOpeTagParam facts = type4 ? type4Facts(static_cast<uint16_t>(bytes[0] >> 1))
                                 : type2Facts(bytes[1], {0x04, 1, 2, 3, 4, 5, 6});
    if (kind == 1) {
        std::copy(idm.begin(), idm.end(), facts.param);
        facts.sendMaxSize = 254;
    } else if (kind == 3) {
        facts = {};
        facts.param[0] = hr0;
        facts.param[1] = bytes[1];
        facts.param[2] = 7;
        std::copy(t1->memory().begin(), t1->memory().begin() + 7, facts.param + 3);
        facts.sendMaxSize = 255;
    }
    TagOpeData cancel{};
    NFCSPEC_TAGOPE_requestNextCmd(kTagOpeCancel, &cancel);
    if (facts.sendMaxSize == 0) return 0;
    // Only set read-only writes the UID and lock bytes: type 2 pages 0 to 2, type 1 block 0 and
    // the static lock bytes 0x70 and 0x71.
    auto head = [&] {
        if (t1 != nullptr) {
            TagBytes h(t1->memory().begin(), t1->memory().begin() + 8);
            h.insert(h.end(), t1->memory().begin() + 0x70, t1->memory().begin() + 0x72);
            return h;
        }
        return t2 != nullptr ? TagBytes(t2->memory().begin(), t2->memory().begin() + 12)
                             : TagBytes();
    };
    const TagBytes uid = head();

    if (NFCSPEC_TAGOPE_presetIsFormatable(type, facts) != 0) abort();
    expectClean(runTagOpe(*tag, kTagOpeIsFormat, noDataRequest()));
    NdefCheckInfo info{};
    NFCSPEC_TAGOPE_presetCheckNDEF(type);
    expectClean(runTagOpe(*tag, kTagOpeCheck, checkRequest(&info)));
    const uint16_t cap = static_cast<uint16_t>(std::min<int>(std::max(info.maxSize, 0), 2100));
    std::unique_ptr<uint8_t[]> buf(new uint8_t[cap == 0 ? 1 : cap]);
    NdefDataBuffer rd{cap, buf.get()};
    NFCSPEC_TAGOPE_presetReadData(type);
    expectClean(runTagOpe(*tag, kTagOpeRead, readRequest(&rd)));
    if (rd.size > cap) abort();
    NFCSPEC_TAGOPE_presetCheckNDEF(type);
    expectClean(runTagOpe(*tag, kTagOpeCheck, checkRequest(&info)));
    TagBytes msg(static_cast<size_t>(bytes[1]) * 3, 0x5A);
    NdefDataBuffer wr{static_cast<uint16_t>(msg.size()), msg.data()};
    NFCSPEC_TAGOPE_presetWriteData(type);
    expectClean(runTagOpe(*tag, kTagOpeWrite, writeRequest(&wr)));
    if (head() != uid) abort();
    if (NFCSPEC_TAGOPE_presetIsFormatable(type, facts) != 0) abort();
    expectClean(runTagOpe(*tag, kTagOpeIsFormat, noDataRequest()));
    NFCSPEC_TAGOPE_presetDoFormatable(type);
    expectClean(runTagOpe(*tag, kTagOpeFormat, noDataRequest()));
    if (head() != uid) abort();
    NFCSPEC_TAGOPE_presetCheckNDEF(type);
    expectClean(runTagOpe(*tag, kTagOpeCheck, checkRequest(&info)));
    NFCSPEC_TAGOPE_presetSetReadOnly(type);
    expectClean(runTagOpe(*tag, kTagOpeReadOnly, noDataRequest()));
    return 0;
}
