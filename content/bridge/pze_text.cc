// The host bridge's text conversion and path normalisation.
#include "content/bridge/pze_text.h"

#include <cstring>
#include <new>
#include <string>

#include "content/base/pz_andr_func.h"
#include "content/player/pz_player.h"

// The returned pointer tells the outcome: `text` itself when no conversion applies or one fails,
// null when an in-place result does not fit, otherwise a new[] array that the caller must
// delete[]. `capacity` counts only when `inPlace` is set. `freeOld` counts only when a new array
// is returned, and `text` must then come from new[].
char *ConvertStrCode(char *text, int capacity, bool inPlace, bool freeOld,
                     bool useContentEncoding) {
    PZE_INSTANCE *instance = GetCurrentPzeInstance();
    if (text == nullptr || instance == nullptr || instance->player == nullptr ||
        instance->callbacks == nullptr)
        return text;
    const CPlayer &player = *instance->player;
    uint8_t encoding = useContentEncoding ? player.contentEncoding : player.stringEncoding;
    if (encoding == kPzEncodingUtf8 || player.codePage != kPzCodePageUtf8) return text;

    CPZAndrFunc &java = *instance->callbacks;
    int size = java.getSizeSJIStoUTF8(text);
    if (size <= 0) return text;
    char *converted = new (std::nothrow) char[static_cast<size_t>(size) + 1];
    if (converted == nullptr) return text;
    if (java.convertSJIStoUTF8(converted, size + 1, text) == 0) {
        delete[] converted;
        return text;
    }
    if (inPlace) {
        size_t length = strlen(converted);
        // The terminator needs room too: a capacity of 8 takes at most 7 converted bytes.
        if (length + 1 > static_cast<size_t>(capacity)) {
            // The converted text does not fit the caller's buffer: it is refused, not cut.
            delete[] converted;
            if (capacity > 0) text[0] = '\0';
            return nullptr;
        }
        memcpy(text, converted, length + 1);
        delete[] converted;
        return text;
    }
    if (freeOld) delete[] text;
    return converted;
}

bool NormalizePath(const char *path, const char *base, char *out) {
    std::string p(path != nullptr ? path : "");
    for (char &c : p) {
        if (c == '\\') c = '/';
    }
    // "data.*" becomes "data", and ".*" alone becomes an empty path.
    if (p.size() >= 2 && p.compare(p.size() - 2, 2, ".*") == 0) p.resize(p.size() - 2);
    // The base is joined with no separator, so it must end in '/' itself: "/a/b" and "c" would
    // give "/a/bc".
    if (IsRelocName(p.c_str()) && base != nullptr) p.insert(0, base);
    // At most 1023 characters fit beside the terminator; a longer path is refused, not cut.
    if (p.size() + 1 > static_cast<size_t>(kPzeNormalPathSize)) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, p.c_str(), p.size() + 1);
    return true;
}

bool NormalizePath(PZE_INSTANCE *instance, const char *path, char *out) {
    const char *base = instance != nullptr && instance->player != nullptr
                           ? instance->player->projectDirectory
                           : "";
    return NormalizePath(path, base, out);
}
