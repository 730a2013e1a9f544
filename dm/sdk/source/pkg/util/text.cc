/*
 * Small text and memory helpers (see text.h).
 *
 * The "utf8" functions are byte-oriented: separators and patterns are matched byte for byte and
 * only A-Z fold to a-z, which keeps multi-byte UTF-8 sequences intact without decoding them.
 */
#include "dm/sdk/source/pkg/util/text.h"

#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// A decimal token longer than this does not fit the conversion buffer and is not a number.
constexpr size_t kDecTokenMax = 29;

// Works on unsigned bytes, so 'K' (0x4B) becomes 'k' (0x6B), while lead and continuation bytes of
// multi-byte characters, all 0x80 or above, fall outside A-Z and come back as they are.
inline unsigned char foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Length of text, stopping at limit.
size_t boundedLength(const char *text, size_t limit) {
    // The limit is tested before the byte is read, so a text of at least limit bytes needs no
    // terminator.
    size_t n = 0;
    while (n < limit && text[n] != '\0') ++n;
    return n;
}

// Position of the first occurrence of a non-empty separator in text at or after from, or null.
const char *findSeparator(const char *from, const char *separator, size_t separatorLength) {
    for (const char *p = from; *p != '\0'; ++p) {
        // The first byte is compared inline, so the full comparison runs just where a match can
        // begin.
        if (*p == separator[0] && QXA_PL_strncmp(p, separator, separatorLength) == 0) return p;
    }
    return nullptr;
}

}  // namespace

extern "C" {

bool QXA_UTL_ERR_isCommsErrorNonFatal(uint16_t result) {
    // Both bounds belong to the range.
    return result >= QXA_ERR_COMM_NOT_FATAL && result <= QXA_ERR_COMM_NOT_FATAL_LAST;
}

void *QXA_UTL_calloc(uint32_t size) {
    if (size == 0) return nullptr;
    void *block = QXA_PL_malloc(size);
    if (block != nullptr) QXA_PL_memset(block, 0, size);
    return block;
}

// The block always has n + 1 bytes, even when text is shorter; filling it with zeros first
// supplies the terminator, since the copy below takes just the text bytes.
char *QXA_UTL_strndup(const char *text, uint32_t n) {
    if (text == nullptr) return nullptr;
    const size_t blockSize = static_cast<size_t>(n) + 1;
    char *copy = static_cast<char *>(QXA_PL_malloc(blockSize));
    if (copy == nullptr) return nullptr;
    QXA_PL_memset(copy, 0, blockSize);
    QXA_PL_memcpy(copy, text, boundedLength(text, n));
    return copy;
}

char *QXA_UTL_strdup(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t length = QXA_PL_strlen(text);
    char *copy = static_cast<char *>(QXA_PL_malloc(length + 1));
    if (copy == nullptr) return nullptr;
    // The extra byte is the terminator, which is why this block, unlike the one in
    // QXA_UTL_strndup, needs no zero fill.
    QXA_PL_memcpy(copy, text, length + 1);
    return copy;
}

// The result is either the caller's own pointer or a literal, so it must not be freed.
const char *QXA_UTL_stringPrintNull(const char *text) { return text != nullptr ? text : "[null]"; }

// Call it repeatedly with the same position variable, starting at 0. For "a,b" and ',' it gives
// "a" with true and position 2, then "b" with false and position 4. The last token therefore comes
// with false, so a loop must use the buffer before it stops on the result.
bool QXA_UTL_utf8getNextSubstr(const char *text, char separator, uint32_t *position, char *buffer,
                               uint32_t bufferSize) {
    if (text == nullptr || position == nullptr || buffer == nullptr || bufferSize == 0) {
        return false;
    }
    const size_t length = QXA_PL_strlen(text);
    const size_t start = *position;
    if (start >= length) {
        // At or beyond the end: an empty token, no separator.
        buffer[0] = '\0';
        // An empty last token still counts as one: for "a," the second call starts at 2, the
        // length, and moves the position to 3. A position already beyond the end is left alone, so
        // further calls change nothing.
        if (start == length) *position = static_cast<uint32_t>(length + 1);
        return false;
    }

    size_t end = start;
    while (end < length && text[end] != separator) ++end;
    const bool foundSeparator = end < length;

    size_t tokenLength = end - start;
    // Only the copy is cut. The position below is taken from end, so the bytes that did not fit
    // are skipped and do not return as the next token.
    if (tokenLength > bufferSize - 1) tokenLength = bufferSize - 1;
    QXA_PL_memcpy(buffer, text + start, tokenLength);
    buffer[tokenLength] = '\0';

    // Past the separator, or one past the end when the text ended.
    *position = static_cast<uint32_t>(end + 1);
    return foundSeparator;
}

// Works in two passes, one to count the pieces and size the array, one to copy them. Splitting
// "a,,b" at "," gives "a", "" and "b"; splitting "aaa" at "aa" gives "" and "a", because the
// search resumes after a whole separator.
uint16_t QXA_UTL_utf8split(const char *text, const char *separator, char ***pieces,
                           uint32_t *count) {
    if (text == nullptr || separator == nullptr || pieces == nullptr || count == nullptr) {
        return QXA_ERR_NO_CONTEXT;
    }
    *pieces = nullptr;
    *count = 0;

    const size_t separatorLength = QXA_PL_strlen(separator);

    // One piece more than there are non-overlapping occurrences. An empty separator occurs
    // nowhere, so the text stays whole.
    size_t pieceCount = 1;
    if (separatorLength > 0) {
        for (const char *p = findSeparator(text, separator, separatorLength); p != nullptr;
             p = findSeparator(p + separatorLength, separator, separatorLength)) {
            ++pieceCount;
        }
    }
    // Keeps the byte size of the array within the 32-bit size that QXA_UTL_calloc takes; without
    // it the cast below could shorten the product and the array would be too small.
    if (pieceCount > UINT32_MAX / sizeof(char *)) return QXA_ERR_NO_MEMORY;

    char **array =
        static_cast<char **>(QXA_UTL_calloc(static_cast<uint32_t>(pieceCount * sizeof(char *))));
    if (array == nullptr) return QXA_ERR_NO_MEMORY;

    const char *from = text;
    for (size_t i = 0; i < pieceCount; ++i) {
        // Repeats the search of the counting pass step for step, so a separator is found for each
        // piece but the last, which runs to the terminator.
        const char *next =
            separatorLength > 0 ? findSeparator(from, separator, separatorLength) : nullptr;
        const size_t pieceLength =
            next != nullptr ? static_cast<size_t>(next - from) : QXA_PL_strlen(from);
        array[i] = QXA_UTL_strndup(from, static_cast<uint32_t>(pieceLength));
        if (array[i] == nullptr) {
            // The entries before i are filled and this one is null, so i is the number of pieces
            // to free. The out parameters still hold null and 0 from the start.
            QXA_UTL_utf8splitFree(array, static_cast<uint32_t>(i));
            return QXA_ERR_NO_MEMORY;
        }
        from = next != nullptr ? next + separatorLength : from + pieceLength;
    }

    *pieces = array;
    *count = static_cast<uint32_t>(pieceCount);
    return 0;
}

void QXA_UTL_utf8splitFree(char **pieces, uint32_t count) {
    if (pieces == nullptr) return;
    // The pieces go first, as the array holds the only pointers to them.
    for (uint32_t i = 0; i < count; ++i) QXA_PL_free(pieces[i]);
    QXA_PL_free(pieces);
}

char *QXA_UTL_utf8casestr(const char *text, const char *pattern) {
    if (text == nullptr || pattern == nullptr || pattern[0] == '\0') return nullptr;
    const size_t patternLength = QXA_PL_strlen(pattern);
    const unsigned char first = foldAscii(static_cast<unsigned char>(pattern[0]));
    for (const char *p = text; *p != '\0'; ++p) {
        if (foldAscii(static_cast<unsigned char>(*p)) == first &&
            QXA_PL_strncasecmp(p, pattern, patternLength) == 0) {
            return const_cast<char *>(p);
        }
    }
    return nullptr;
}

// Compares with memcmp, so a zero byte inside the range does not end the search.
char *QXA_UTL_utf8nstr(const char *bytes, const char *pattern, uint32_t byteCount) {
    if (bytes == nullptr || pattern == nullptr) return nullptr;
    const size_t patternLength = QXA_PL_strlen(pattern);
    if (patternLength == 0 || patternLength > byteCount) return nullptr;
    // The bound keeps the whole pattern inside the range: with 5 bytes and a pattern of 3, the
    // starts tried are 0, 1 and 2.
    for (size_t start = 0; start + patternLength <= byteCount; ++start) {
        if (bytes[start] == pattern[0] &&
            QXA_PL_memcmp(bytes + start, pattern, static_cast<uint32_t>(patternLength)) == 0) {
            return const_cast<char *>(bytes + start);
        }
    }
    return nullptr;
}

uint32_t QXA_UTL_getDecNumber(const char *text, bool *success) {
    if (success != nullptr) *success = false;
    if (text == nullptr) return 0;

    while (*text == ' ' || *text == '\t') ++text;
    size_t length = 0;
    while (text[length] != '\0' && text[length] != ' ' && text[length] != '\t' &&
           text[length] != '\r' && text[length] != '\n') {
        ++length;
        // Checked while counting, so a longer token is refused before anything is copied; the
        // longest accepted one and its terminator exactly fill the buffer.
        if (length > kDecTokenMax) return 0;
    }

    char token[kDecTokenMax + 1];
    QXA_PL_memcpy(token, text, length);
    token[length] = '\0';

    bool converted = false;
    const uint32_t value = QXA_PL_atoIU32(token, 10, &converted);
    if (success != nullptr) *success = converted;
    return converted ? value : 0;
}

bool QXA_UTL_isPureDecNumber(const char *text) {
    // An empty text fails here too, as its terminator is below '1'. "10" passes and "0" or "007"
    // does not. The size of the number is not checked, so a text of digits too large for 32 bits
    // also passes.
    if (text == nullptr || text[0] < '1' || text[0] > '9') return false;
    for (const char *p = text + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

}  // extern "C"
