// Fuzz target: character records of any content through the line text, the word-space
// estimator, the word splitter and the table merge, and the tolerant comparison and the byte-
// string tests on any strings; every text must stay within its
// buffer and terminated, and the table within 300 entries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/pipeline/preview_entries.h"
#include "ocr/cardvision/pipeline/result_text.h"
#include "ocr/cardvision/pipeline/word_space.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    IS_LangType = in.range(0, 30);
    thisDicnum = in.range(-5, 305);
    boardDicNum = in.range(-5, 305);
    const int n = in.range(0, 400);
    std::vector<RcgnChar> recs(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n && in.left() > 0; ++i) {
        RcgnChar &r = recs[i];
        r.code = static_cast<uint16_t>(in.word());
        r.blanksAfter = in.signedWord();
        r.scriptClass = static_cast<int16_t>(in.range(0, 6));
        r.left = in.signedWord();
        r.right = r.left + in.range(-4, 40);
        r.top = in.signedWord();
        r.bottom = r.top + in.range(-4, 40);
    }
    // The word-space estimator on the records with their blanks cleared: it writes blanks only
    // into the records it was given, 1 to 16 per gap before the widening.
    {
        std::vector<RcgnChar> spaced = recs;
        for (int i = 0; i < n; ++i) spaced[i].blanksAfter = 0;
        spaced[n].blanksAfter = 77;
        Add_engWidSpace(in.range(0, 6), n, spaced.data());
        for (int i = 0; i < n; ++i)
            if (spaced[i].blanksAfter < 0 || spaced[i].blanksAfter > 16) __builtin_trap();
        Adjust_SpaceRange(n, spaced.data());
        if (spaced[n].blanksAfter != 77) __builtin_trap();
    }
    std::vector<uint16_t> text(300, 0xAAAA);
    const int len = Make_UniStr_Space(0, n - 1, recs.data(), text.data());
    if (len < 0 || len > 504 || text[len / 2] != 0) __builtin_trap();
    CdRect line{in.signedWord(), in.signedWord(), 0, 0};
    CdRect touch{in.signedWord(), in.signedWord(), in.signedWord(), in.signedWord()};
    const int wlen = Extract_LineStr(in.range(-2, 5), n - 1, recs.data(), &line, &touch,
                                     text.data(), 0, in.range(0, 300));
    if (wlen < 0 || wlen > 500 || text[wlen / 2] != 0) __builtin_trap();
    // The splitter clamps a count out of range whenever it runs.
    if (n > 0 && (thisDicnum < 0 || thisDicnum > kPageDicMax)) __builtin_trap();
    // The board table: the current one with fuzzed states and counts.
    std::memcpy(boardPageDic, thisPageDic, sizeof boardPageDic);
    for (int i = 0; i < kPageDicMax && in.left() > 0; ++i) {
        boardPageDic[i].state = in.range(0, 14);
        boardPageDic[i].secondCount = in.range(-1, 3);
    }
    DicOk_LineUpdate();
    DicOk_PageUpdate();
    if (n > 0 && (thisDicnum < 0 || thisDicnum > kPageDicMax)) __builtin_trap();
    std::vector<uint16_t> a(40, 0), b(40, 0);
    for (size_t i = 0; i + 1 < a.size() && in.left() > 0; ++i)
        a[i] = static_cast<uint16_t>(in.word());
    for (size_t i = 0; i + 1 < b.size() && in.left() > 0; ++i)
        b[i] = static_cast<uint16_t>(in.word());
    chk_cmpstr(a.data(), b.data());
    if (const int c = cmpstr(a.data(), b.data()); c != 0 && c != 1) __builtin_trap();
    if (const int c = chk_Expcmpstr(a.data(), b.data()); c < 0 || c > 2) __builtin_trap();
    std::vector<uint16_t> copy(in.range(0, 20) + 1, 0xAAAA);
    UniStrCopy(copy.data(), a.data(), static_cast<int>(copy.size() * 2));
    return 0;
}
