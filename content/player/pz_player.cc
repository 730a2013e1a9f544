// Construction and destruction of the player record, and the path helpers.
#include "content/player/pz_player.h"

#include <cstdlib>
#include <cstring>

#include "content/stage/pz_stage.h"

CPlayer::CPlayer(PZE_INSTANCE *owner, int32_t parameter, CStage *stageOf, void *hostFirst,
                 void *hostSecond)
    : stage(stageOf), instance(owner), startParameter(parameter), randomSeed(PZGetTime()) {
    // The option pointer designates a byte; it is read as one, whatever its declared type.
    const auto *option =
        stage != nullptr ? reinterpret_cast<const uint8_t *>(stage->instanceFlag) : nullptr;
    hostOption = option != nullptr ? *option : 0;
    hostData[0] = hostFirst;
    hostData[1] = hostSecond;
    stageOption.playerWords[1] = parameter;  // the start parameter, twice
    stageOption.playerWords[2] = parameter;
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
