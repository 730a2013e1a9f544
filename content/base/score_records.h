// The timeline records as the content loader leaves them: scores, tracks and the per-frame element
// records of the kinds a track type implies (2D elements, event elements, material keys and
// transform records; the 3D keyframe records are in keyframe_records.h). The loader fills them,
// the timeline plays them and the script machine reads and writes them through track properties.
#pragma once

#include <cstdint>

#include "content/base/keyframe_records.h"

struct SOUNDOBJECT;

// Element kinds of TRACK::elementKind.
constexpr int32_t kElement3D = 1;
constexpr int32_t kElement2D = 2;
constexpr int32_t kElementEtc = 3;
constexpr int32_t kElementMaterial = 4;       // 26 values per key
constexpr int32_t kElementTransform = 5;      // one TRANSFORMRECORD pointer per frame
constexpr int32_t kElementLightMaterial = 6;  // 4 values per key

constexpr int kMaterialValues = 26;
constexpr int kLightMaterialValues = 4;
constexpr int kTransformFloats = 8;

// One frame of a 2D track.
struct T2DELEMENT {
    int16_t cast;    // -1 when made
    uint16_t flags;  // 255 when made; low byte alpha
    int16_t x;
    int16_t y;
    int16_t width;
    int16_t height;
    float angle;
};

// One frame of an event track (sounds, MIDI, movies and the other cast tracks).
struct ETCELEMENT {
    int16_t number;
    int32_t value1;
    int32_t value2;
};

// One frame of a material track: the key's value block holds 2 × v floats, the loaded values
// first and the timeline's per-frame steps after them.
struct MATELEMENT {
    uint16_t sinceKey;
    float *values;  // null where the frame has no key
};

// One frame of a transform track.
struct TRANSFORMRECORD {
    int32_t value;  // top byte the frame's lead byte, low 24 bits three bytes of the file
    int32_t word;
    float first;
    float second;
    int32_t count;  // floats given by the file (at most kTransformFloats are kept)
    float values[kTransformFloats];
};

// The 20-byte link and sound parameter block of track tags 48 to 52.
struct TRACKLINK {
    int32_t perSectorBones;  // tag 48 (a byte)
    int32_t nodeLinked;      // tag 49 (a byte)
    int32_t nodeIndex;       // tag 50
    int32_t further;         // tag 51
    int32_t sourceTrack;     // tag 52
};
static_assert(sizeof(TRACKLINK) == 20);

struct TRACK {
    int32_t castIndex;    // or, for a nested-score track, the score number
    int32_t type;         // 0 to 30
    int32_t parentTrack;  // -1 for none; always below the track's own number
    int32_t length;       // frames; the element array has this many elements
    int32_t renderIndex;
    void *elements;  // layout by elementKind
    int32_t elementCount;
    int32_t elementKind;
    TRACKLINK *soundObject;  // tag 48's block (freed for sound tracks at project start)
    SOUNDOBJECT *sound;      // a sound track's own sound, from project start
    int16_t *scriptTable;    // scriptCount + 1 entries, -1 for none
    int32_t scriptCount;
    float *scriptMatrix;  // made by scripts only
    float *trackMatrix;   // 16 floats of tag 66
    void *puppetScore;
    void *motionBlend;
    void *puppetTransform;
    void *blendTransform;
    uint8_t *sectorFlags;
    int32_t sectorFlagCount;
    int32_t sectorMode;
    uint16_t rotationMode;
    uint8_t quaternionKeys;
    uint8_t puppet;
    int32_t trackWord;
    uint8_t blendActive;
    uint8_t blendReplaced;
    uint8_t coordFlags;
    uint8_t trackByte;
    int32_t trackClip[4];
    char *trackName;
    int32_t *trackData;
    int32_t trackDataCount;
};

// A score's motion blend slot; a slot whose count is 0 is free.
struct MOTIONBLEND {
    int32_t count;  // frames of blending left
    int32_t total;  // frames of the whole blend
    uint8_t risingWeight;
    uint8_t shortestAngle;
    uint8_t applyToPuppet;
    uint8_t persistent;  // survives a seek
};
// Slots of a score's motionBlends block.
constexpr int kMotionBlendSlots = 16;

struct SCORE {
    int32_t trackCount;
    int32_t length;  // frames
    int32_t frameKindCount;
    TRACK *tracks;  // trackCount + 1 records
    uint8_t *frameKinds;
    int32_t currentFrame;
    int32_t nextFrame;
    int32_t requestedFrame;
    void *motionBlends;
    uint8_t seekPending;
    uint8_t seekMode;
    uint8_t seekEventPending;
    uint8_t scoreFlags;
    int32_t seekEventKinds;
    int32_t seekEventFrame;
    int32_t seekEventTarget;
    char *name;
    char **labels;         // labelCount pointers, null where a frame has no label
    int32_t labelCount;    // the labels array's entries (length + 1 when the labels were read)
    int32_t tracksLoaded;  // track records read so far (at most trackCount)
};
