// Construction and destruction of the player record, and the path helpers.
#include "content/player/pz_player.h"

#include <cstdlib>
#include <cstring>

CPlayer::CPlayer(PZE_INSTANCE *owner, int32_t argument, CStage *stageOf, void *, void *)
    : instance(owner), stage(stageOf), playerArgument(argument), randomSeed(PZGetTime()) {
    stageOption.playerWords[1] = argument;  // the start parameter, twice
    stageOption.playerWords[2] = argument;
    // The random generator is seeded from the clock's low bits, then from the whole clock.
    srand48(static_cast<long>(randomSeed & 0x7FF));
    srand48(static_cast<long>(randomSeed));
}

CPlayer::~CPlayer() { releaseLoad(); }

bool IsRelocName(const char *name) {
    if (name == nullptr || name[0] == '\0') return true;
    if (name[0] == '/' || name[0] == '\\') return false;
    return name[1] != ':';
}

bool PZStrCat(char *out, int size, const char *first, const char *second) {
    if (out == nullptr || size <= 0) return false;
    size_t a = first != nullptr ? strlen(first) : 0;
    size_t b = second != nullptr ? strlen(second) : 0;
    if (a + b + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';
        return false;
    }
    memmove(out, first != nullptr ? first : "", a);
    memmove(out + a, second != nullptr ? second : "", b);
    out[a + b] = '\0';
    return true;
}
