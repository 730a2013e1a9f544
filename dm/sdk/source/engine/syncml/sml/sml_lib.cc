// Memory and string wrappers of the SyncML toolkit over the platform layer. See sml_lib.h.
#include "dm/sdk/source/engine/syncml/sml/sml_lib.h"

#include "dm/sdk/source/platform/qxa_pl.h"

extern "C" {

// Forwards memory and string calls one to one to the platform layer and adds logic of its own in
// three places: free skips null, the length of null is 0, and duplication is built from the
// platform's length plus the malloc and memcpy wrappers here.
void *TG_smlLibMalloc(size_t size) { return QXA_PL_malloc(size); }

void TG_smlLibFree(void *p) {
    if (p != nullptr) QXA_PL_free(p);
}

void *TG_smlLibMemset(void *dest, int value, size_t length) {
    return QXA_PL_memset(dest, value, length);
}

void *TG_smlLibMemcpy(void *dest, const void *src, size_t length) {
    return QXA_PL_memcpy(dest, src, length);
}

void *TG_smlLibMemmove(void *dest, const void *src, size_t length) {
    return QXA_PL_memmove(dest, src, length);
}

int TG_smlLibMemcmp(const void *a, const void *b, size_t length) {
    return QXA_PL_memcmp(a, b, length);
}

char *TG_smlLibStrcpy(char *dest, const char *src) { return QXA_PL_strcpy(dest, src); }

char *TG_smlLibStrncpy(char *dest, const char *src, size_t n) {
    return QXA_PL_strncpy(dest, src, n);
}

char *TG_smlLibStrcat(char *dest, const char *src) { return QXA_PL_strcat(dest, src); }

int TG_smlLibStrcmp(const char *a, const char *b) { return QXA_PL_strcmp(a, b); }

int TG_smlLibStrncmp(const char *a, const char *b, size_t n) { return QXA_PL_strncmp(a, b, n); }

char *TG_smlLibStrchr(const char *text, int character) { return QXA_PL_strchr(text, character); }

size_t TG_smlLibStrlen(const char *text) { return text == nullptr ? 0 : QXA_PL_strlen(text); }

// The caller owns the copy and releases it with TG_smlLibFree.
char *TG_smlLibStrdup(const char *text) {
    if (text == nullptr) return nullptr;
    size_t length = QXA_PL_strlen(text);
    // One extra byte makes room for the NUL, which the copy below brings along: "abc" has length
    // 3, so 4 bytes are allocated and copied and no terminator is written separately.
    char *copy = static_cast<char *>(TG_smlLibMalloc(length + 1));
    if (copy == nullptr) return nullptr;
    TG_smlLibMemcpy(copy, text, length + 1);
    return copy;
}

}  // extern "C"
