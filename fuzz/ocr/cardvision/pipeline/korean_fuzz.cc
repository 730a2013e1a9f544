// Fuzz target: the Korean matching on any input. UTF-16 values and two-byte codes of any value go
// through the conversions, decompositions, clusters and comparisons; two strings of any bytes
// (odd lengths, lone lead bytes, no terminator within 200 bytes) through the tolerant searches,
// whose hits must lie inside the text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/ocr/cardvision/analysis/fuzz_input.h"
#include "ocr/cardvision/pipeline/korean.h"

namespace {

// A string of fuzzed bytes, terminated when the input says so; an unterminated one holds at least
// the 200 bytes that the searches may read.
std::vector<char> fuzzString(cvfuzz::Input &in) {
    int n = in.range(0, 260);
    bool terminated = in.byte() & 1;
    std::vector<char> s(static_cast<size_t>(n));
    for (char &c : s) c = static_cast<char>(in.byte());
    if (terminated)
        s.push_back(0);
    else if (s.size() < 200)
        s.resize(200, 'a');
    return s;
}

void inRange(const char *hit, const std::vector<char> &text) {
    if (hit && (hit < text.data() || hit >= text.data() + text.size())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cvfuzz::Input in(data, size);
    for (int k = 0; k < 4; ++k) {
        uint16_t u = static_cast<uint16_t>(in.word());
        unsigned char a[2], b[2];
        esUniToKsCode(&u, a);
        b[0] = static_cast<unsigned char>(in.byte());
        b[1] = static_cast<unsigned char>(in.byte());
        UniToKsCode(b);
        int f[3], c[3];
        GET_Wan2Jaso(a, f);
        GET_Wan2Jaso_type(b, f);
        ClusterJaso_Bank570(a, c);
        ClusterJaso_Bank798(b, c);
        int fields[3] = {in.range(-40, 40), in.range(-40, 40), in.range(-40, 40)};
        int clusters[3] = {in.signedWord(), in.signedWord(), in.signedWord()};
        unsigned char out[2];
        ClusterJaso_jophs(clusters, fields, out, in.range(0, 7));
        jaso2Wan(in.range(-40, 40), in.range(-40, 40), in.range(-40, 40), out);
        unsigned char jo[2] = {a[0], a[1]};
        WanToJo(jo);
        JoToWan(jo);
        int type;
        CompareValue_Wan2Jojaso(a, b);
        DoCity_CompareValue_Wan2Jojaso(a, b);
        PH3_CompareValue_Wan2Jojaso(b, a);
        nMatch_Wan2Jojaso(a, b);
        ProbOk_Wan2Jojaso(b, a);
        Get_CodeCmpConfidence(a, b, &type);
        VerifyName_Om2mm(a, b);
        compare_jaso1(in.signedWord(), in.signedWord(), in.range(0, 7));
        compare_jaso2(in.signedWord(), in.signedWord(), in.range(0, 7));
        compare_jaso3(in.signedWord(), in.signedWord());
        int x[3] = {f[0], f[1], f[2]};
        compare_ph12(x, f);
    }
    std::vector<char> text = fuzzString(in), pattern = fuzzString(in);
    int errors;
    inRange(EXP_strstr(text.data(), pattern.data()), text);
    inRange(nospEXP_strstr(text.data(), pattern.data(), 0), text);
    inRange(matchvEXP_strstr(text.data(), pattern.data(), &errors), text);
    inRange(EXPV_strstr(text.data(), pattern.data(), &errors), text);
    HgEXP_cmpstr(text.data(), pattern.data());
    EXP_cmpGwStr(text.data(), pattern.data());
    return 0;
}
