// The machine's leaf operations: string editing and number formatting on the expression stack,
// parsing into variables, random numbers, dates, pieces of file paths, the caption, the MIDI
// sound's position, look-ups of scores, tracks, labels and casts by name, and the cast-table
// function. None of them touches the timeline.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/script/pz_ops_values.h"
#include "content/stage/pz_stage.h"

using pzops::booleanValue;
using pzops::dateValue;
using pzops::integerValue;
using pzops::textOf;
using pzops::textValue;

namespace {

// Paths and their parts are handled in buffers of this size; longer text is cut to one less.
constexpr size_t kPathBuffer = 1024;

// The first n bytes (none for n <= 0, all for n at or past the end) and likewise the last n.
std::string_view leftOf(std::string_view s, long n) {
    // Signed n is tested first because a negative value cast to size_t would become huge and
    // select the whole text instead of nothing.
    if (n <= 0) return {};
    return s.substr(0, static_cast<size_t>(n) < s.size() ? static_cast<size_t>(n) : s.size());
}

// The result borrows the bytes of s, as leftOf's does, so the text behind it must outlive the
// view. With "abcdef" and n = 2 the start is 6 - 2 = 4, which gives "ef".
std::string_view rightOf(std::string_view s, long n) {
    if (n <= 0) return {};
    if (static_cast<size_t>(n) >= s.size()) return s;
    return s.substr(s.size() - static_cast<size_t>(n));
}

// One string of the pieces in order, built in a single payload; the empty string when its
// allocation is refused.
CPZStr joined(std::initializer_list<std::string_view> pieces) {
    // The first pass only measures, so that the second can copy into one payload of the right size
    // without growing it.
    size_t n = 0;
    for (std::string_view p : pieces) n += p.size();
    // The bound keeps n + 1, the size with the terminator, within an int.
    if (n == 0 || n >= static_cast<size_t>(INT32_MAX)) return CPZStr();
    CPZStr r(static_cast<int>(n + 1), 0);
    // A refused allocation shows up as too small a capacity. Without this test the copies below
    // would write past the payload.
    if (r.get_capacity() <= static_cast<int>(n)) return CPZStr();
    char *out = r.ptr();
    for (std::string_view p : pieces) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (p.empty()) continue;
        memcpy(out, p.data(), p.size());
        out += p.size();
    }
    *out = '\0';
    return r;
}

// The view ends at the first zero byte and owns nothing. The callers therefore keep the CPZStr in
// a local of their own until the result has been built.
std::string_view viewOf(const CPZStr &s) { return std::string_view(s.const_ptr()); }

std::string cutPath(std::string s) {
    if (s.size() > kPathBuffer - 1) s.resize(kPathBuffer - 1);
    return s;
}

// Splits at the last '/' or, without one, the last '\': the directory part keeps the separator.
void splitPath(const std::string &path, std::string *dir, std::string *name) {
    // A '/' anywhere wins over a later '\': "a/b\c" splits into "a/" and "b\c", while "a\b" splits
    // into "a\" and "b".
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) cut = path.rfind('\\');
    const size_t dirLength = cut == std::string::npos ? 0 : cut + 1;
    *dir = path.substr(0, dirLength);
    *name = path.substr(dirLength);
}

// Lower-cases ASCII letters in place, as the name look-ups do to stored names.
void lowerInPlace(char *text) {
    if (text != nullptr) _strlwr(text);
}

std::string lowered(std::string s) {
    for (char &c : s) {
        // Only A to Z change and all other bytes stay as they are. The parameter is a copy, so the
        // caller's text is untouched.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return s;
}

// The index of the first of `count` names that matches `key` (already lower case) once lowered
// itself; -1 for none. Null entries are skipped.
int findName(char **names, int count, const std::string &key) {
    if (names == nullptr) return -1;
    for (int i = 0; i < count; ++i) {
        if (names[i] == nullptr) continue;
        // This rewrites the table's own entry, so the name stays lower case for whoever reads the
        // table afterwards.
        lowerInPlace(names[i]);
        if (key == names[i]) return i;
    }
    return -1;
}

// The stack's top n operands, the first deepest; the evaluator has checked that they are there.
Variant *operands(CScript *s, int n) { return &s->stack[s->stackDepth - n]; }

// One slot stays for the result. With three operands at depth 5, operands() points at stack[2] and
// the depth becomes 3, so v[0] is then the top of the stack.
void dropOperands(CScript *s, int n) { s->stackDepth -= n - 1; }

// Stores each value into the variable read just before it.
void storeEach(CScript *s, std::initializer_list<int> values) {
    // Each address is read from the script just before its store, so the list must follow the
    // order in which the script names its variables.
    for (int v : values) s->SaveI(s->GetAddress(), v);
}

Variant notOnThisPlatform(CScript *s) {
    s->SC_RAISE(kScErrNotImplemented);
    return integerValue(0);
}

}  // namespace

// ---- Built-in evaluator operations ----

void EvalFloatToStr(CScript *s) {
    // One operand makes way for one result, so the slot is overwritten in place and the stack
    // depth stays the same.
    Variant *x = operands(s, 1);
    char buffer[64];
    PZsprintfd(buffer, sizeof buffer, "%G", static_cast<double>(x->GetFloat()));
    *x = CPZStr(buffer);
}

void EvalStrDelete(CScript *s) {
    Variant *v = operands(s, 3);
    // The views below point into this string, so it is held apart from v[0], which receives the
    // result at the end.
    const CPZStr held = static_cast<CPZStr>(v[0]);
    const std::string_view text = viewOf(held);
    const long index = static_cast<int>(v[1]);
    const long count = static_cast<int>(v[2]);
    CPZStr result = held;
    if (index > 0 && count > 0) {
        // Positions count from 1, and this is the number of bytes after the deleted part. For
        // "abcdef", index 2 and count 3 it is 6 + 1 - 2 - 3 = 2, giving "a" + "ef". A deletion
        // reaching past the end makes it zero or negative, and nothing is kept on the right.
        const long keep = static_cast<long>(text.size()) + 1 - index - count;
        result = joined({leftOf(text, index - 1), rightOf(text, keep > 0 ? keep : 0)});
    }
    dropOperands(s, 3);
    v[0] = result;
}

void EvalStrInsert(CScript *s) {
    Variant *v = operands(s, 3);
    const CPZStr heldSource = static_cast<CPZStr>(v[0]);
    const CPZStr heldText = static_cast<CPZStr>(v[1]);
    const std::string_view source = viewOf(heldSource), text = viewOf(heldText);
    const long index = static_cast<int>(v[2]);
    CPZStr result;
    // An index of zero or less puts the source in front, just as index 1 does.
    if (index <= 0) {
        result = joined({source, text});
    } else {
        // The source goes before the 1-based position: "XY" into "abcd" at 3 gives "ab" + "XY" +
        // "cd". Past the end the left part is the whole text and the right part is empty, so the
        // source is appended.
        result = joined({leftOf(text, index - 1), source,
                         rightOf(text, static_cast<long>(text.size()) - index + 1)});
    }
    dropOperands(s, 3);
    v[0] = result;
}

void EvalStrPos(CScript *s) {
    Variant *v = operands(s, 2);
    const CPZStr heldSub = static_cast<CPZStr>(v[0]);
    const CPZStr heldText = static_cast<CPZStr>(v[1]);
    const std::string_view sub = viewOf(heldSub), text = viewOf(heldText);
    int position = 0;
    // An empty search text counts as found at position 1, except in an empty text, where the
    // answer is 0. Other results are byte positions from 1, with 0 for not found.
    if (sub.empty()) {
        position = text.empty() ? 0 : 1;
    } else {
        const size_t at = text.find(sub);
        position = at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
    }
    dropOperands(s, 2);
    v[0] = position;
}

void EvalChar(CScript *s) {
    Variant *v = operands(s, 1);
    const int code = static_cast<int>(*v);
    char bytes[3] = {};
    // A code above 255 becomes two bytes, high byte first: 0x8140 gives 0x81, 0x40. Bits above the
    // low 16 are dropped. The third element of the array stays zero as the terminator, and code 0
    // gives an empty string.
    if (code > 255) {
        bytes[0] = static_cast<char>((code >> 8) & 0xFF);
        bytes[1] = static_cast<char>(code & 0xFF);
    } else {
        bytes[0] = static_cast<char>(code & 0xFF);
    }
    *v = CPZStr(bytes);
}

void EvalFrac(CScript *s) {
    Variant *v = operands(s, 1);
    float whole = 0.0f;
    // The fraction keeps the sign of the value: -2.75 gives -0.75.
    v->SetFloat(modff(v->GetFloat(), &whole));
}

void EvalHypot(CScript *s) {
    Variant *v = operands(s, 2);
    // Both operands are read before the first one's slot is overwritten with the result.
    const float a = v[0].GetFloat(), b = v[1].GetFloat();
    dropOperands(s, 2);
    v[0].SetFloat(sqrtf(a * a + b * b));
}

void EvalStrFillChar(CScript *s) {
    Variant *v = operands(s, 2);
    const std::string ch = textOf(v[0]);
    const int count = static_cast<int>(v[1]);
    CPZStr result;
    // The upper bound keeps count + 1 from overflowing. Only the first byte of the text is
    // repeated, so "ab" with a count of 3 gives "aaa".
    if (!ch.empty() && count > 0 && count < INT32_MAX) {
        // A count the string's allocation refuses gives the empty string.
        result = CPZStr(count + 1, 0);
        if (result.get_capacity() > count) {
            memset(result.ptr(), ch[0], static_cast<size_t>(count));
            result.ptr()[count] = '\0';
        }
    }
    dropOperands(s, 2);
    v[0] = result;
}

// ---- Numbers ----

Variant OPRandom(CScript *s) {
    const int n = s->evalInt();
    // The draw, 0 to 2^31 - 1, is scaled to a fraction and then by n: with n = 10 a draw of
    // 1073741824 gives 0.5 and so 5.
    const float r = static_cast<float>(lrand48()) * (1.0f / 2147483648.0f);
    return integerValue(FloatToInt(static_cast<float>(n) * r));
}

Variant OP_ValueInt(CScript *s) {
    const std::string text = textOf(*s->EvalExecute());
    int value = 0;
    // Parsing stops at the first character that does not fit, so "12abc" succeeds with 12, while
    // "abc" or an empty text fails.
    const bool parsed = sscanf(text.c_str(), "%d", &value) == 1;
    // Both variables are written in either case: the value first, 0 on failure, then the error
    // flag, which is 0 for success and 1 for failure.
    s->SaveI(s->GetAddress(), parsed ? value : 0);
    s->SaveI(s->GetAddress(), parsed ? 0 : 1);
    return integerValue(0);
}

Variant OP_ValueFloat(CScript *s) {
    const std::string text = textOf(*s->EvalExecute());
    float value = 0.0f;
    const bool parsed = PZsscanff(text.c_str(), "%G", &value) == 1;
    s->SaveF(s->GetAddress(), parsed ? value : 0.0f);
    s->SaveI(s->GetAddress(), parsed ? 0 : 1);
    return integerValue(0);
}

// ---- Dates ----

Variant OPGetDateTime(CScript *, int) {
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    // The local clock's fields are converted as they stand, with no shift to UTC in this
    // operation.
    FILETIME ft = {0, 0};
    SystemTimeToFileTime(&now, &ft);
    return dateValue(ft);
}

Variant OP_PackDate(CScript *s) {
    // Separate statements fix the order in which the script's operands are read. As arguments of a
    // single call they could be evaluated in any order.
    const int year = s->evalInt();
    const int month = s->evalInt();
    const int day = s->evalInt();
    return dateValue(CScript::MakeFileTime(year, month, day, 0, 0, 0, 0));
}

Variant OP_PackDateTime(CScript *s) {
    int f[7];
    for (int &v : f) v = s->evalInt();
    return dateValue(CScript::MakeFileTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]));
}

Variant OP_PackTime(CScript *s) {
    int f[4];
    for (int &v : f) v = s->evalInt();
    // A time alone is carried on 1 January 1970, local time: a date the local-time conversion
    // represents, so the time of day unpacks as it was packed.
    return dateValue(CScript::MakeFileTime(1970, 1, 1, f[0], f[1], f[2], f[3]));
}

Variant OP_UnPackDateTime(CScript *s, bool date, bool time) {
    const FILETIME ft = static_cast<FILETIME>(*s->EvalExecute());
    SYSTEMTIME st = {};
    // A failed conversion leaves every field zero, so the variables are still written. The weekday
    // then comes out as 1.
    if (FileTimeToSystemTime(&ft, &st) == 0) st = SYSTEMTIME{};
    // The weekday is stored from 1 (Sunday) to 7. When both flags are set the script supplies
    // eight variables, the four date ones first.
    if (date) storeEach(s, {st.wYear, st.wMonth, st.wDay, st.wDayOfWeek + 1});
    if (time) storeEach(s, {st.wHour, st.wMinute, st.wSecond, st.wMilliseconds});
    return integerValue(0);
}

Variant OP_MidiPosition(CScript *s) {
    uint32_t p = 0;
    const bool playing = s->player != nullptr && PZ_NEIGHBOUR_PRESENT(&CPlayer::MIDIPosition) &&
                         s->player->MIDIPosition(0, &p) != 0;
    // A failed call may have written p, so it is cleared and the four variables receive zeros.
    if (!playing) p = 0;
    // The position is split as milliseconds: 3723004 gives 1 hour, 2 minutes, 3 seconds and 4
    // milliseconds. Hours are not wrapped.
    storeEach(s, {static_cast<int>(p / 3600000u), static_cast<int>((p / 60000u) % 60u),
                  static_cast<int>((p / 1000u) % 60u), static_cast<int>(p % 1000u)});
    return integerValue(0);
}

// ---- File names ----

Variant OP_GetFilePath(CScript *s) {
    std::string dir, name;
    splitPath(cutPath(textOf(*s->EvalExecute())), &dir, &name);
    return textValue(dir);
}

Variant OP_GetFileName(CScript *s) {
    std::string dir, name;
    splitPath(cutPath(textOf(*s->EvalExecute())), &dir, &name);
    return textValue(name);
}

Variant OP_GetFileDir(CScript *s) {
    std::string dir, name;
    splitPath(cutPath(textOf(*s->EvalExecute())), &dir, &name);
    // "a/b/c.txt" gives "a/b" here, where OP_GetFilePath gives "a/b/".
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    return textValue(dir);
}

Variant OP_GetFileDrive(CScript *s) {
    const std::string path = cutPath(textOf(*s->EvalExecute()));
    return textValue(path.size() > 1 && path[1] == ':' ? path.substr(0, 2) : std::string());
}

Variant OP_ChangeFileExt(CScript *s) {
    std::string path = cutPath(textOf(*s->EvalExecute()));
    const std::string extension = textOf(*s->EvalExecute());
    const size_t dot = path.rfind('.');
    // The dot goes too, so the new extension has to bring its own: "a.txt" with ".bmp" gives
    // "a.bmp", and an empty extension leaves "a".
    if (dot != std::string::npos) path.resize(dot);
    return textValue(cutPath(path + extension));
}

Variant OP_GetLongFileName(CScript *s) { return textValue(cutPath(textOf(*s->EvalExecute()))); }

Variant OP_GetShortFileName(CScript *s) { return textValue(cutPath(textOf(*s->EvalExecute()))); }

// ---- Refused on this platform ----

Variant OP_WMCopyDataSend(CScript *s) { return notOnThisPlatform(s); }

Variant OPGetExecuteFileName(CScript *s) { return notOnThisPlatform(s); }

Variant OP_ShortCutToFileName(CScript *s) { return notOnThisPlatform(s); }

// ---- Caption ----

Variant OP_Caption(CScript *s) {
    const std::string text = textOf(*s->EvalExecute());
    // One byte is reserved for the terminator, so longer text loses its end.
    const size_t n = text.size() < kScriptCaptionSize - 1 ? text.size() : kScriptCaptionSize - 1;
    memcpy(s->caption, text.data(), n);
    s->caption[n] = '\0';
    return integerValue(0);
}

// ---- Look-ups by name ----

Variant OP_ScoreNumStr(CScript *s) {
    const std::string key = lowered(textOf(*s->EvalExecute()));
    ScriptPlayerFields &f = s->fields();
    // The fields hold pointers to the count and the table, either of which may be null, so both
    // are followed afresh on each call.
    const int count = f.scoreCount != nullptr ? *f.scoreCount : 0;
    SCORE *scores = f.scores != nullptr ? *f.scores : nullptr;
    if (scores == nullptr) return integerValue(-1);
    for (int i = 0; i < count; ++i) {
        if (scores[i].name == nullptr) continue;
        lowerInPlace(scores[i].name);
        if (key == scores[i].name) return integerValue(i);
    }
    return integerValue(-1);
}

Variant OP_TrackLabelPosStr(CScript *s) {
    const int number = s->evalInt();
    // Both operands are read before the score is checked, so a bad score number still leaves the
    // script past them.
    const std::string key = lowered(textOf(*s->EvalExecute()));
    SCORE *score = s->scoreAt(number);
    if (score == nullptr || score->tracks == nullptr) return integerValue(-1);
    for (int i = 0; i < score->trackCount; ++i) {
        char *name = score->tracks[i].trackName;
        if (name == nullptr) continue;
        lowerInPlace(name);
        if (key == name) return integerValue(i);
    }
    return integerValue(-1);
}

Variant OP_LabelPosStr(CScript *s) {
    const int number = s->evalInt();
    const std::string key = lowered(textOf(*s->EvalExecute()));
    SCORE *score = s->scoreAt(number);
    if (score == nullptr) return integerValue(-1);
    // One label per frame; never past the entries the loader made.
    const int count = score->length < score->labelCount ? score->length : score->labelCount;
    return integerValue(findName(score->labels, count, key));
}

// ---- The cast-table function ----

Variant OP_CastEx(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    // The type follows the sub-code for every case, unknown ones included, and is read before the
    // switch.
    const int type = s->evalInt();
    CPlayer *player = s->player;
    switch (sub) {
        case 16: {
            const std::string key = lowered(textOf(*s->EvalExecute()));
            // The type indexes the player's tables directly, so its range is checked here, after
            // the name operand has been read.
            if (type < 0 || type >= kCastTypeCount || player == nullptr) return integerValue(-1);
            return integerValue(
                findName(player->castNames[type], player->castNameCounts[type], key));
        }
        case 17:
            return integerValue(player != nullptr ? player->CastCount(type) : 0);
        case 18: {
            const int index = s->evalInt();
            return booleanValue(player != nullptr && player->CastCheck(index, type));
        }
        case 19: {
            const int index = s->evalInt();
            const int source = s->evalInt();
            const int flag = s->evalInt();
            // The delete call comes before the copy call for the same type and index. Only the
            // copy's result is returned, and without a stage the answer is false.
            if (s->stage != nullptr) s->stage->EXDeleteCast(type, index);
            if (player != nullptr) player->PatchModelDataForCopyCast(index, source);
            return booleanValue(s->stage != nullptr &&
                                s->stage->EXCopyCast(type, index, source, flag));
        }
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}
