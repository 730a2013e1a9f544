// Korean text matching and KS X 1001 conversion: Unicode to the two-byte KS code (EUC-KR's 8-bit
// form) and between KS syllables and the combination code (johab, three 5-bit fields: initial,
// medial, final), the decomposition of syllables into jamo fields and glyph-cluster numbers, jamo
// and syllable comparisons that tolerate the recogniser's usual confusions, and tolerant searches
// over 0-terminated KS strings. A syllable or character argument is a pointer to its two bytes,
// lead byte first; a johab code is stored high byte first. The tables are data made once from
// the system's iconv (kstables/).
#pragma once

#include <cstdint>

extern "C" {
#pragma GCC visibility push(default)

extern const uint16_t hg2350_unicode[2350];
extern const uint16_t hj4888_sortunicode[4888];
extern const uint16_t hj4888_sortkscode[4888];
extern const uint16_t CONVERT_CODE[2350];
extern const uint8_t bank19_ph1[32];
extern const uint8_t jsType_ph2[32];
extern const uint8_t jsType_ph3[32];
extern const uint8_t symbol_ph1[32][4];
extern const uint8_t symbol_ph2[32][4];
extern const uint8_t symbol_ph3[32][4];
extern const uint8_t simEqvStr[5];
extern const uint16_t bank5ph3_ph2[32];
extern const uint16_t bank6type13_ph2[32];
extern const uint16_t bank16type4_ph3[32];
extern const uint16_t bank4type6_ph2[32];

// code: lead byte << 8 | trail byte.
int is_HangulCode(int code);
int is_HanjaCode(int code);
// 1 and the KS code in out[0..1]; A1 DD and 0 for a value with none.
int esUniToKsCode(const uint16_t *unicode, unsigned char *out);
int UniToKsCode(unsigned char *buffer);
int WanToJo(unsigned char *code);
int JoToWan(unsigned char *code);
int jaso2Wan(int initial, int medial, int final_, unsigned char *out);
// out[0..2] the johab fields; returns the shape type (0 and zero fields for no KS syllable).
int GET_Wan2Jaso(const unsigned char *code, int *out);
int GET_Wan2Jaso_type(const unsigned char *code, int *out);
int ClusterJaso_Bank570(const unsigned char *code, int *out);
int ClusterJaso_Bank798(const unsigned char *code, int *out);
int ClusterJaso_Bank(const unsigned char *code, int *out);
// clusters[0..2] and fields[0..2] (initial, medial, final); the selected fields are replaced.
int ClusterJaso_jophs(const int *clusters, int *fields, unsigned char *out, int mask);

int compare_jaso1(int a, int b, int type);
int compare_jaso2(int a, int b, int type);
int compare_jaso3(int a, int b);
int DoCity_compare_jaso1(int a, int b, int type);
int DoCity_compare_jaso2(int a, int b, int type);
int DoCity_compare_jaso3(int a, int b);
// x, y: johab fields of two syllables.
int compare_ph12(const int *x, const int *y);
int CompareValue_Wan2Jojaso(const unsigned char *a, const unsigned char *b);
int Compare_Wan2Jojaso(const unsigned char *a, const unsigned char *b);
int DoCity_CompareValue_Wan2Jojaso(const unsigned char *a, const unsigned char *b);
int PH3_CompareValue_Wan2Jojaso(const unsigned char *a, const unsigned char *b);
int nMatch_Wan2Jojaso(const unsigned char *a, const unsigned char *b);
int ProbOk_Wan2Jojaso(const unsigned char *a, const unsigned char *b);
int Get_CodeCmpConfidence(const unsigned char *a, const unsigned char *b, int *type);
int VerifyName_Om2mm(unsigned char *a, unsigned char *b);

// Tolerant searches over 0-terminated KS strings, read for at most 200 bytes; a lead byte right
// before the terminator ends the string. The searches return the matching position in text, or
// null; errors, where asked, receives the position's error count.
int ChekSimility(int a, int b);
const char *EXP_strstr(const char *text, const char *pattern);
// flag is accepted for the callers' sake and not read.
const char *nospEXP_strstr(const char *text, const char *pattern, int flag);
const char *matchvEXP_strstr(const char *text, const char *pattern, int *errors);
const char *EXPV_strstr(const char *text, const char *pattern, int *errors);
// 0 when the leading Hangul words of a and b match by the search's error rule, else 1.
int HgEXP_cmpstr(const char *a, const char *b);
int EXP_cmpGwStr(const char *a, const char *b);

#pragma GCC visibility pop
}  // extern "C"
