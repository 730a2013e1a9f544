// Text cast properties: a script reads and edits a text cast's lines, colours and sizes, sorts
// the lines, restores the loaded text from the player's backup copies and copies characters
// between a 32-bit text's line and an integer array. Every edit of the lines measures the text
// again and marks it changed so that the stage draws it anew. Line texts and the line arrays are
// the record's own, allocated with malloc as the player frees them.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/player/pz_load_util.h"
#include "content/player/pz_player.h"
#include "content/script/pz_ops_cast.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::booleanValue;
using pzops::integerValue;
using pzops::textValue;

namespace {

constexpr uint32_t kStyleWideChars = 0x80000000u;
// The longest line, in characters, that copying from an array may grow a 32-bit line to.
constexpr int64_t kMaxWideLine = int64_t{1} << 20;

// The one gate from a cast number to a text record. The player is tested first, and CastCheck must
// accept the number before it indexes casts.texts. A null result does not end an operation: both
// callers still have to read the remaining operands, or the script would be left in the middle of
// them.
TEXTDATA *textAt(CScript *s, int cast) {
    if (s->player == nullptr || !s->player->CastCheck(cast, kCastText)) return nullptr;
    return s->player->casts.texts[cast];
}

bool wideText(const TEXTDATA *t) {
    return (static_cast<uint32_t>(t->style) & kStyleWideChars) != 0;
}

// The result counts characters, not bytes, so a caller that copies the line multiplies it by 4.
int64_t wideLength(const char *line) { return pzload::wideLineLength(line); }

// Copies by length and adds the end byte, so n may be 0 and the source needs no end of its own.
// The caller owns the block and frees it with free; null means that memory ran out.
char *copyBytes(const char *text, size_t n) {
    char *out = static_cast<char *>(malloc(n + 1));
    if (out == nullptr) return nullptr;
    memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

char *copyLine(const char *line, bool wide) { return pzload::lineCopy(line, wide); }

// The line and word arrays remade for `count` lines (count + 1 slots each); the lines that
// remain keep their texts, the ones dropped are freed. False when memory runs out (nothing
// changed then).
bool resizeLines(TEXTDATA *t, int32_t count) {
    // One slot more than the lines, so a text of no lines still has arrays that are not null.
    // calloc leaves the new slots null with width zero, and lineText reads a null slot as an empty
    // line.
    char **lines = static_cast<char **>(calloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    int32_t *widths =
        static_cast<int32_t *>(calloc(static_cast<size_t>(count) + 1, sizeof(int32_t)));
    // Both arrays are in hand before the record is touched. Either may be the one that failed, and
    // free accepts null.
    if (lines == nullptr || widths == nullptr) {
        free(lines);
        free(widths);
        return false;
    }
    for (int32_t i = 0; t->lines != nullptr && i < t->lineCount; ++i) {
        if (i < count)
            lines[i] = t->lines[i];
        else
            free(t->lines[i]);
    }
    // The widths have their own null test because the two old arrays are checked independently of
    // each other.
    for (int32_t i = 0; t->lineWidths != nullptr && i < t->lineCount && i < count; ++i)
        widths[i] = t->lineWidths[i];
    free(t->lines);
    free(t->lineWidths);
    t->lines = lines;
    t->lineWidths = widths;
    t->lineCount = count;
    return true;
}

// Leaves null arrays and a count of zero, so a second call does nothing and resizeLines can build
// on the record afterwards.
void freeLines(TEXTDATA *t) {
    for (int32_t i = 0; t->lines != nullptr && i < t->lineCount; ++i) free(t->lines[i]);
    free(t->lines);
    free(t->lineWidths);
    t->lines = nullptr;
    t->lineWidths = nullptr;
    t->lineCount = 0;
}

// The index is not checked here: callers test it with lineIndexOk or count up to lineCount. A null
// array or slot reads as an empty line.
const char *lineText(const TEXTDATA *t, int i) {
    const char *l = t->lines != nullptr ? t->lines[i] : nullptr;
    return l != nullptr ? l : "";
}

// The index of an existing line. Inserting also accepts i == lineCount, so sub-code 37 makes its
// own test.
bool lineIndexOk(const TEXTDATA *t, int i) { return i >= 0 && i < t->lineCount; }

// All lines joined with CR between them, kept in the record's joined-text buffer.
std::string joined(TEXTDATA *t) {
    // The lines "ab", "" and "c" give "ab\r\rc"; there is no CR after the last line.
    std::string out;
    for (int32_t i = 0; i < t->lineCount; ++i) {
        if (i > 0) out += '\r';
        out += lineText(t, i);
    }
    // The new buffer is made before the old one is freed. When memory runs out the record keeps
    // its earlier buffer, and the caller still gets the string.
    char *kept = copyBytes(out.data(), out.size());
    if (kept != nullptr) {
        free(t->joinedText);
        t->joinedText = kept;
    }
    return out;
}

// The whole text replaced by `text`, cut at every CR, LF and CR LF.
bool replaceAll(TEXTDATA *t, const std::string &text) {
    // The old lines go first, which is possible because `text` is a string apart from them. If
    // resizeLines then fails, the record stays valid with no lines and null arrays.
    freeLines(t);
    std::vector<std::string> pieces;
    // An empty text gives no lines at all, not one empty line. Any other text gives one line more
    // than it has breaks: "a\r\nb\n" becomes "a", "b" and "".
    if (!text.empty()) {
        size_t start = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r' && text[i] != '\n') continue;
            pieces.push_back(text.substr(start, i - start));
            // Steps over the LF of a CR LF pair so that it counts as one break. In "a\r\nb" the CR
            // is at 1, i moves to 2 and the next line starts at 3. LF followed by CR is two
            // breaks.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
        // The tail is added even when it is empty, so a text that ends in a break gets an empty
        // last line.
        pieces.push_back(text.substr(start));
    }
    if (!resizeLines(t, static_cast<int32_t>(pieces.size()))) return false;
    // A copy that fails leaves a null slot, which lineText reads as an empty line.
    for (size_t i = 0; i < pieces.size(); ++i)
        t->lines[i] = copyBytes(pieces[i].data(), pieces[i].size());
    return true;
}

// Puts a line before line `at`, or at the end when `at` equals lineCount; the caller has checked
// that `at` lies in 0 to lineCount. The copy is made first, so a failure here or in resizeLines
// leaves the lines as they were.
bool insertLine(TEXTDATA *t, int at, const std::string &text) {
    char *line = copyBytes(text.data(), text.size());
    if (line == nullptr) return false;
    const int32_t old = t->lineCount;
    if (!resizeLines(t, old + 1)) {
        free(line);
        return false;
    }
    // resizeLines has added an empty slot at the end, and the lines from `at` on move up into it.
    // With 4 lines and `at` 1, three pointers move from slots 1-3 to slots 2-4.
    memmove(t->lines + at + 1, t->lines + at, sizeof(char *) * static_cast<size_t>(old - at));
    // The width at `at` keeps its former value after the move, so the caller has to measure the
    // text again.
    memmove(t->lineWidths + at + 1, t->lineWidths + at,
            sizeof(int32_t) * static_cast<size_t>(old - at));
    // The pointer that stood here now lives one slot up, so it is overwritten without being freed.
    t->lines[at] = line;
    return true;
}

// Frees one line and closes the gap in place; the arrays keep their size. The caller has checked
// `at` and that the line array is not null.
void removeLine(TEXTDATA *t, int at) {
    free(t->lines[at]);
    // The number of lines after `at`: with 5 lines and `at` 1 it is 3, and for the last line it is
    // 0, so nothing moves.
    const int32_t rest = t->lineCount - at - 1;
    memmove(t->lines + at, t->lines + at + 1, sizeof(char *) * static_cast<size_t>(rest));
    if (t->lineWidths != nullptr)
        memmove(t->lineWidths + at, t->lineWidths + at + 1,
                sizeof(int32_t) * static_cast<size_t>(rest));
    --t->lineCount;
    // After the move the last pointer stands in two slots. Clearing the one past the new count
    // leaves each string with one owner.
    t->lines[t->lineCount] = nullptr;
}

// The record overwritten by its backup image, keeping what the live record owns: its text
// object (the stage may have rebuilt it since), the joined-text buffer and the font name. The
// lines come back as fresh copies of the backup's own lines.
bool restoreText(CScript *s, TEXTDATA *t, int cast) {
    if (s->player->textBackup == nullptr) {
        s->SC_RAISE(kScErrInvalidOperation);
        return false;
    }
    // The backup is an array of records parallel to the live ones, so the same cast number indexes
    // both.
    const TEXTDATA &b = static_cast<const TEXTDATA *>(s->player->textBackup)[cast];
    // The lines must go before the record is overwritten, as the copy below replaces the pointers
    // to them and they would leak.
    freeLines(t);
    const TEXTDATA live = *t;
    *t = b;
    // The plain copy has brought in the backup's pointers. These three are put back so that the
    // live record neither loses its own objects nor shares the backup's.
    t->textObject = live.textObject;
    t->joinedText = live.joinedText;
    t->faceName = live.faceName;
    // At this point the arrays are the backup's own. Left in place, resizeLines would take over
    // their strings and free the arrays, and a second restore would find them gone.
    t->lines = nullptr;
    t->lineWidths = nullptr;
    t->lineCount = 0;
    // The script's own word is not restored: it starts again from zero.
    t->scriptWord = 0;
    const int32_t n = b.lineCount > 0 && b.lines != nullptr ? b.lineCount : 0;
    // Without memory for the lines the other fields are already restored, so the result is still
    // true and the caller measures and marks the text.
    if (!resizeLines(t, n)) return true;
    for (int32_t i = 0; i < n; ++i) t->lines[i] = copyLine(b.lines[i], wideText(&b));
    return true;
}

// qsort passes the addresses of two slots, hence the pointer to a pointer. strcmp orders by byte
// value, so "B" comes before "a", and a null slot sorts as an empty line.
int CompareContents(const void *a, const void *b) {
    const char *x = *static_cast<const char *const *>(a);
    const char *y = *static_cast<const char *const *>(b);
    return strcmp(x != nullptr ? x : "", y != nullptr ? y : "");
}

// i counts characters from 0, so character 3 is bytes 12 to 15. memcpy reads them without assuming
// that the char block is aligned for a 32-bit value. The caller checks the range.
uint32_t charAt(const char *line, int64_t i) {
    uint32_t c;
    memcpy(&c, line + 4 * i, sizeof c);
    return c;
}

void putChar(char *line, int64_t i, uint32_t c) { memcpy(line + 4 * i, &c, sizeof c); }

// Copies between line L of a 32-bit text and an integer array: characters from position P on
// into elements from A on (text to array), or elements into positions (array to text). Sums of
// the script's numbers are taken in 64 bits so that none wraps into a short line or array.
int copyWithArray(CScript *s, TEXTDATA *t, bool toText, bool *refused) {
    // The five operands are read in this fixed order before anything is tested, so a null `t`
    // serves to step over them. That case returns 0 without raising, since the callers raise the
    // invalid cast themselves.
    const int L = s->evalInt();
    Variant *var = s->GetAddressOnly();
    const int A = s->evalInt();
    const int P = s->evalInt();
    int N = s->evalInt();
    if (t == nullptr) return 0;
    // Anything but an array variable becomes null here and is refused with the other bad operands
    // below.
    ARRAY *arr = var != nullptr && var->type() == kVarArray ? var->array : nullptr;
    // Lines and array elements count from 0, but the position P counts from 1, hence P - 1 in the
    // rest. N may be 0, which means as much as there is.
    if (!wideText(t) || !lineIndexOk(t, L) || t->lines == nullptr || arr == nullptr ||
        arr->elementType != kVarInteger || arr->words == nullptr || A < 0 || P < 1 || N < 0) {
        s->SC_RAISE(kScErrInvalidValue);
        *refused = true;
        return 0;
    }
    const int64_t e = arr->count;
    char *line = t->lines[L];
    int64_t len = wideLength(line);
    if (!toText) {
        if (A >= e) return 0;
        // N 0 asks for the whole line; the loop below stops at whichever of n, the line and the
        // array ends first. A line of 5 characters with P 2, N 0, A 3 and 6 elements stores
        // characters 2, 3 and 4 in elements 3, 4 and 5 and returns 3.
        const int64_t n = N == 0 ? len : N;
        if (P - 1 >= len || n <= 0) return 0;
        int64_t stored = 0;
        while (stored < n && P - 1 + stored < len && A + stored < e) {
            arr->words[A + stored] = static_cast<int32_t>(charAt(line, P - 1 + stored));
            ++stored;
        }
        return static_cast<int>(stored);
    }
    int64_t n = N;
    // N 0 takes the elements from A to the end, and a larger N is cut to them: with 10 elements
    // and A 4, both N 0 and N 20 give n 6.
    if (n == 0 || int64_t{A} + n > e) n = e - A;
    // Tested after n was cut to the array, so a huge N alone is not refused. P 1048570 with n 10
    // would need 1048579 characters, past the limit of 1048576, and is.
    if (int64_t{P} - 1 + n > kMaxWideLine) {
        // A position far past the line would grow it by gigabytes: refused like a bad operand.
        s->SC_RAISE(kScErrInvalidValue);
        *refused = true;
        return 0;
    }
    if (int64_t{P} - 1 + n > len) {
        // The line grows to hold P - 1 + n characters and its end; the gap is zero.
        const int64_t grown = int64_t{P} - 1 + n;
        // One character more than the length for the end, all zero. A line of 3 characters with P
        // 6 and n 2 grows to 7: 3 old ones, 2 zeros in the gap and 2 new ones.
        char *bigger = static_cast<char *>(calloc(static_cast<size_t>(grown + 1), 4));
        if (bigger == nullptr) return 0;
        if (line != nullptr) memcpy(bigger, line, static_cast<size_t>(len) * 4);
        free(line);
        // Both the record and the local pointer must move to the new block, because the loop below
        // writes through `line`.
        t->lines[L] = line = bigger;
        len = grown;
    }
    if (A >= e || P - 1 >= len || n <= 0) return 0;
    int64_t stored = 0, nonZero = 0;
    while (stored < n && A + stored < e && P - 1 + stored < len) {
        const uint32_t c = static_cast<uint32_t>(arr->words[A + stored]);
        putChar(line, P - 1 + stored, c);
        ++stored;
        // A zero element is written and ends the copy, but is not counted: elements 65, 66, 0, 67
        // write three characters and return 2.
        if (c == 0) break;
        ++nonZero;
    }
    return static_cast<int>(nonZero);
}

// The form for callers that need just the count. With a null `t` it reads the operands and returns
// 0.
int OP_TextCopyToIntArray(CScript *s, TEXTDATA *t, bool toText) {
    bool refused = false;
    return copyWithArray(s, t, toText, &refused);
}

// k 0 is the lowest byte: for 0x112233, k 1 gives 0x22. The mask also removes the sign bits that
// the shift may bring in.
int byteOf(int32_t colour, int k) { return (colour >> (8 * k)) & 0xFF; }

// Replaces one byte and clears the top byte whatever k is; v is cut to its low 8 bits. Setting
// byte 0 of 0x112233 to 0x144 gives 0x112244.
void setByte(int32_t *colour, int k, int v) {
    uint32_t c = static_cast<uint32_t>(*colour) & 0x00FFFFFFu;
    c = (c & ~(0xFFu << (8 * k))) | (static_cast<uint32_t>(v & 0xFF) << (8 * k));
    *colour = static_cast<int32_t>(c);
}

}  // namespace

// Reads a property: the cast number, the sub-code byte, then the operands that the sub-code takes.
// Refused reads raise an error and still return a value of the property's kind, an empty text or
// zero.
Variant OP_TextCastFunc(CScript *s) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    TEXTDATA *t = textAt(s, cast);
    if (t == nullptr) {
        // The operands the sub-code reads are read, then the cast is refused.
        if (sub == 34 || (sub >= 66 && sub <= 69) || sub == 147) s->EvalExecute();
        if (sub == 144 || sub == 145) OP_TextCopyToIntArray(s, nullptr, sub == 145);
        s->SC_RAISE(kScErrInvalidCast);
        return sub == 18 || sub == 32 || sub == 34 ? textValue("") : integerValue(0);
    }
    switch (sub) {
        case 16:
            return integerValue(t->scriptWord);
        case 18:
            return textValue(pzops::castNameOf(s, kCastText, cast));
        case 32:
            return textValue(joined(t));
        case 33:
            return integerValue(t->lineCount);
        case 34: {
            const int i = s->evalInt();
            if (!lineIndexOk(t, i)) {
                s->SC_RAISE(kScErrArrayIndex);
                return textValue("");
            }
            return textValue(lineText(t, i));
        }
        case 48:
        case 49:
        case 50:
            return integerValue(byteOf(t->color, sub - 48));
        case 51:
        case 52:
        case 53:
            return integerValue(byteOf(t->color2, sub - 51));
        case 54:
            return booleanValue(t->value6 != 0);
        case 55:
            return integerValue(t->value7);
        case 56:
            return integerValue(t->pitch);
        case 64:
            return integerValue(t->width);
        case 65:
            return integerValue(t->height);
        case 66:
        case 67: {
            const int i = s->evalInt();
            if (!lineIndexOk(t, i)) {
                s->SC_RAISE(kScErrArrayIndex);
                return integerValue(0);
            }
            // The line height is the same for the whole text, yet the index was checked first, so
            // a bad one raises here too.
            if (sub == 67) return integerValue(t->pitch);
            return integerValue(t->lineWidths != nullptr ? t->lineWidths[i] : 0);
        }
        case 68: {
            // The string is a local copy because its characters are handed over through a
            // non-const pointer.
            std::string text = pzops::textOf(*s->EvalExecute());
            return integerValue(s->player->GetTextWidth(t, text.data()));
        }
        case 69:
            // The operand is read to keep the script in step and then dropped: the height is asked
            // for by cast alone.
            s->EvalExecute();
            return integerValue(s->player->GetTextHeight(cast));
        case 71:
            return integerValue(byteOf(t->color, 0));
        case 72:
            return integerValue(byteOf(t->color2, 0));
        case 144:
            return integerValue(OP_TextCopyToIntArray(s, t, false));
        case 145: {
            const int r = OP_TextCopyToIntArray(s, t, true);
            s->player->SetTextSize(t);
            return integerValue(r);
        }
        case 147: {
            const int i = s->evalInt();
            if (!lineIndexOk(t, i)) {
                s->SC_RAISE(kScErrArrayIndex);
                return integerValue(0);
            }
            if (!wideText(t)) {
                s->SC_RAISE(kScErrInvalidOperation);
                return integerValue(0);
            }
            return integerValue(static_cast<int>(wideLength(t->lines[i])));
        }
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
}

// Writes a property. Cases that break out of the switch go on to the shared end, which measures if
// asked and marks the text changed; cases that return skip both.
Variant OP_TextCastProc(CScript *s) {
    const int cast = s->evalInt();
    const int sub = s->SCReadByte();
    TEXTDATA *t = textAt(s, cast);
    if (t == nullptr) {
        if (sub == 19 || sub == 128) s->SC_RAISE(kScErrNotImplemented);
        // Steps over as many operands as the matching known case below would read: two here, five
        // for the array copies, none for 17, 39 and 40, and one for the others. A new sub-code has
        // to be entered here as well as in the switch.
        if (sub == 34 || sub == 37 || sub == 38) {
            s->EvalExecute();
            s->EvalExecute();
        } else if (sub == 144 || sub == 145) {
            OP_TextCopyToIntArray(s, nullptr, sub == 145);
        } else if (sub != 17 && sub != 39 && sub != 40 && sub != 19 && sub != 128) {
            s->EvalExecute();
        }
        s->SC_RAISE(kScErrInvalidCast);
        return integerValue(0);
    }
    bool measure = false;
    bool ok = true;
    switch (sub) {
        case 16:
            // Returns at once: this word belongs to the script and does not alter the drawing, so
            // the text is not marked changed.
            t->scriptWord = s->evalInt();
            return integerValue(0);
        case 17:
            ok = restoreText(s, t, cast);
            measure = true;
            break;
        case 19:
        case 128:
            s->SC_RAISE(kScErrNotImplemented);
            return integerValue(0);
        case 32:
            replaceAll(t, pzops::textOf(*s->EvalExecute()));
            measure = true;
            break;
        case 34: {
            const int i = s->evalInt();
            // Both operands are read before the index is judged, so a bad index still leaves the
            // script at the next operation.
            const std::string text = pzops::textOf(*s->EvalExecute());
            if (!lineIndexOk(t, i) || t->lines == nullptr) {
                s->SC_RAISE(kScErrArrayIndex);
                return integerValue(0);
            }
            // The new line exists before the old one is freed. If memory runs out, the old text
            // stays and is not marked changed.
            char *line = copyBytes(text.data(), text.size());
            if (line == nullptr) return integerValue(0);
            free(t->lines[i]);
            t->lines[i] = line;
            measure = true;
            break;
        }
        case 35:
            insertLine(t, t->lineCount, pzops::textOf(*s->EvalExecute()));
            measure = true;
            break;
        case 36: {
            const int i = s->evalInt();
            if (!lineIndexOk(t, i) || t->lines == nullptr) {
                s->SC_RAISE(kScErrArrayIndex);
                return integerValue(0);
            }
            removeLine(t, i);
            measure = true;
            break;
        }
        case 37: {
            const int i = s->evalInt();
            const std::string text = pzops::textOf(*s->EvalExecute());
            // An index equal to lineCount is allowed and appends, as sub-code 35 does.
            if (i < 0 || i > t->lineCount) {
                s->SC_RAISE(kScErrArrayIndex);
                return integerValue(0);
            }
            insertLine(t, i, text);
            measure = true;
            break;
        }
        case 38: {
            const int i = s->evalInt();
            const int j = s->evalInt();
            if (!lineIndexOk(t, i) || !lineIndexOk(t, j) || t->lines == nullptr) {
                s->SC_RAISE(kScErrArrayIndex);
                return integerValue(0);
            }
            // Just the pointers change places; the widths are put right by the measuring at the
            // end.
            char *x = t->lines[i];
            t->lines[i] = t->lines[j];
            t->lines[j] = x;
            measure = true;
            break;
        }
        case 39:
            if (t->lineCount >= 2 && t->lines != nullptr)
                qsort(t->lines, static_cast<size_t>(t->lineCount), sizeof(char *), CompareContents);
            break;
        case 40:
            // freeLines leaves null arrays, and resizeLines with 0 gives the empty text arrays of
            // one slot again, which the cases that test t->lines rely on.
            freeLines(t);
            resizeLines(t, 0);
            measure = true;
            break;
        case 48:
        case 49:
        case 50:
            setByte(&t->color, sub - 48, s->evalInt());
            break;
        case 51:
        case 52:
        case 53:
            setByte(&t->color2, sub - 51, s->evalInt());
            break;
        case 54:
            t->value6 = s->evalInt();
            break;
        case 55:
            t->value7 = s->evalInt();
            break;
        case 71:
            t->color = s->evalInt();
            break;
        case 72:
            t->color2 = s->evalInt();
            break;
        case 144:
        case 145: {
            bool refused = false;
            copyWithArray(s, t, sub == 145, &refused);
            ok = !refused;
            measure = sub == 145;
            break;
        }
        default:
            s->SC_RAISE(kScErrCode);
            return integerValue(0);
    }
    // Measuring comes before `ok` is looked at, but a refused restore or array copy returns below
    // without setting the changed mark.
    if (measure) s->player->SetTextSize(t);
    if (!ok) return integerValue(0);
    t->changed = 1;
    return integerValue(0);
}
