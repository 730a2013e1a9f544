// The built-in word lists and their look-ups: the nearest entry for a word that Java sends
// (findidx_cDict), the number of leading characters a recognised word shares with its entry
// (Checkidx_cDict) and the reading of a Japanese phrase (findHira_jpnDict).
//
// A list is one block of UTF-16LE text: a line feed, then every entry followed by a line feed,
// sorted by code units (the Japanese list with blanks removed). The nine blocks are the library's
// read-only data (made at build time from the UTF-8 lists in wordlists/); p_dict and dicts_Size
// point at them once init_cDict has run, and a test may set them to lists of its own afterwards.
// A list shorter than 128 units counts as absent.
//
// Look-ups are binary searches in place followed by a walk through the neighbouring entries; they
// allocate nothing, lower-case the caller's key in place and return a pointer into the list (null
// with length 0 when nothing is found). A key is UTF-16 and ends at its first 0, line feed,
// carriage return, blank, comma or "("; at most kDictKeyMax units of it are read. Every scan of a
// list stays inside [p_dict[i], p_dict[i] + dicts_Size[i]). One look-up at a time.
#pragma once

#include <cstdint>

extern "C" {
#pragma GCC visibility push(default)

constexpr int kDictCount = 9;
constexpr int kDictKeyMax = 250;  // units of a key read at most (the natives send up to 200)
constexpr int kDictMinSize = 128;
constexpr int kDictJapanese = 8;

// The lists (units) and their lengths.
extern const uint16_t Eng_dict[], Fra_dict[], Ger_dict[], Esp_dict[], Ita_dict[], Por_dict[],
    Rus_dict[], Kor_dict[], jpn_dict[];
extern const int32_t Eng_dictLen, Fra_dictLen, Ger_dictLen, Esp_dictLen, Ita_dictLen, Por_dictLen,
    Rus_dictLen, Kor_dictLen, jpn_dictLen;

extern const uint16_t Delimiter;   // the line feed that ends every entry
extern const uint16_t Jpnlimiter;  // "=" between a Japanese phrase and its reading
extern int dicts_startoffset[kDictCount];
extern const uint16_t *p_dict[kDictCount];
extern int32_t dicts_Size[kDictCount];
extern int FromDicType;                               // index of the list searched last
extern int TrnsDicType;                               // set to the same index by every look-up
extern const uint16_t cnvtLower_Table[];              // pairs (capital, lower case)
extern const int cnvtLower_Num;                       // units in cnvtLower_Table
extern char ichkstr[256], uchkstr[256], OutStr[256];  // 8-bit scratch copies

// Fills p_dict and dicts_Size on its first call; later calls do nothing.
void init_cDict();
uint16_t cnvt_LowerCode(uint16_t c);
// 8-bit copy of text up to the first blank, comma, "(", line feed or 0, at most 200 characters;
// returns its length.
int istr_forCdict(const uint16_t *text, char *out);
int OutStr_forCdict(const uint16_t *text);

// The head word of the nearest entry of list index, with its length in *length.
const uint16_t *findidx_cDict(uint16_t *key, int *length, int index);
// The same search; *length is the number of leading key characters the entry shares.
const uint16_t *Checkidx_cDict(uint16_t *key, int *length, int index);
// The Japanese list: mode 1 the longest phrase that begins the key (*length = characters
// matched), mode 0 the alternative match (*length = phrase units before "=").
const uint16_t *findHira_jpnDict(uint16_t *key, int *length, int mode);
const uint16_t *findHira_JpnDMaxMatch(const uint16_t *key, int keyLen, int kanjiLead, int *length);
const uint16_t *findHira_AbleJpnDict(const uint16_t *key, int keyLen, int kanjiLead, int *length);

// Positions in the list being searched (set by the look-ups; the search range [lo, hi)).
const uint16_t *Get_CdictCmpWord(const uint16_t *lo, const uint16_t *hi, int *len);
const uint16_t *Get_CdictPrevWord(const uint16_t *listStart, const uint16_t *entry, int *len);
const uint16_t *Get_CdictNextWord(const uint16_t *listEnd, const uint16_t *entry, int *len);
const uint16_t *Get_CdictIdx(const uint16_t *entry, int *len);
const uint16_t *Get_JpnDictIdx(const uint16_t *entry, int *len);
// Neighbour scoring from a probe with m matched characters; returns the best entry, its matched
// characters in *bestM and head-word length in *bestLen.
const uint16_t *Neighbor_CdictMatch(const uint16_t *key, int keyLen, const uint16_t *probe, int m,
                                    int *bestM, int *bestLen);
const uint16_t *Neighbor_JpnDictMatch(const uint16_t *key, int keyLen, const uint16_t *probe, int m,
                                      int *bestM, int *bestLen);
// The search of lists 0 to 7 in the list FromDicType: mode 0 nearest entry, mode 2 match count.
const uint16_t *findidx_csubDict(uint16_t *key, int *length, int mode);

#pragma GCC visibility pop
}
