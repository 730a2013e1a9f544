// The log records of the generator test plug-ins, shared by the plug-ins that write them and the
// tests that read them through each plug-in's log entry, so both sides agree on one layout.
#pragma once

#include <cstdint>

#include "content/stage/pz_generator_abi.h"

// What an entry saw of the host block it was handed.
struct HostSeen {
    char entry;  // 'I' init, 'R' release, '2' render 2D, '3' render 3D
    int32_t userData;
    int32_t *trackParams;
    int16_t focused, pressed;
};

inline HostSeen hostSeen(char entry, const PROCEDURAL_HOST *host) {
    return {entry, host->userData, host->trackParams, host->focused, host->pressed};
}

// The recording plug-in's record. castIndex holds Release's zero argument, clip.left its word.
struct GeneratorCall : HostSeen {
    int32_t castIndex;
    POINT quad[4];
    bool hasClip;
    RECT clip;
};

// The 3D plug-in's record: `word` is the word argument of Release and Render3D, `sectorCount`
// what the material callback answered and `material` what it filled in.
struct ModelGeneratorCall : HostSeen {
    int32_t castIndex;
    int32_t word;
    MATRIX *frameMatrix;
    void *parentData;
    int32_t sectorCount;
    MATERIAL_PARAM material;
};

// A record of kind `Call` whose first fields hold what the entry saw.
template <class Call>
Call seenCall(char entry, const PROCEDURAL_HOST *host) {
    Call c{};
    static_cast<HostSeen &>(c) = hostSeen(entry, host);
    return c;
}
