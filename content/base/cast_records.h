// The cast records as the content loader leaves them: one record per cast of the tables the
// player keeps per cast type. The stage reads them (and writes its objects into them), the script
// machine reads and changes them; the player owns them.
#pragma once

#include <cstdint>

#include "content/base/pz_geom.h"

// Cast types: the numbers of the content file, and the index of each type's name table.
enum CastType : int {
    kCastModel = 0,
    kCastTexture = 1,
    kCastBitmap = 2,
    kCastText = 3,
    kCastSound = 4,
    kCastMidi = 5,
    kCastStringList = 6,
    kCastCamera = 7,
    kCastLight = 8,
    kCastMovie = 9,
    kCastSound3D = 11,
    kCastListener = 13,
    kCastEffect = 24,
    kCastParticle = 26,
    kCastResource = 27,
    kCastProcedural = 29,
};
constexpr int kCastTypeCount = 30;

struct COLORVALUE {
    float r;
    float g;
    float b;
    float a;
};

// Three bytes in file order: blue, green, red.
struct RGBTRIPLE {
    uint8_t rgbtBlue;
    uint8_t rgbtGreen;
    uint8_t rgbtRed;
};

struct CAMERADATA {
    float value0;
    float value1;
    float nearClip;
    float farClip;
    int32_t fogFlags;   // bit 0 linear fog, bit 1 kept by the stage
    uint32_t fogColor;  // 0x00BBGGRR
    float fogStart;
    float fogEnd;
    float value8;
    int32_t ignoreMaterial;  // not scaled by its track's values
    float fieldOfView;       // degrees
    int32_t reserved[2];
    int32_t projection;  // camera value 13
};

struct LIGHTDATA {
    int32_t kind;  // 0 directional, 1 point, 2 spot, 3 ambient
    float linearAttenuation;
    float innerCone;
    uint32_t color;  // 0x00RRGGBB (the file's blue, green, red bytes)
    float range;
    int32_t ignoreMaterial;
    float outerCone;
    float quadraticAttenuation;
    float constantAttenuation;
    uint32_t viewportMask;  // tag 28; byte v for viewport v, 0x01010101 by default
    uint32_t lightMask;
};
constexpr uint32_t kLightDefaultViewports = 0x01010101u;

struct EARDATA {
    float values[3];
};

struct EFFECTDATA {
    uint8_t *blocks[3];  // each with a terminating zero byte; null when its size is 0
    int32_t blockSizes[3];
    uint8_t flag;  // tag 128
};

struct PARTICLEDATA {
    char *pluginName;  // null when none
    int32_t value;     // tag 16
    int32_t *intBlock;
    float *floatBlock;
    int32_t *intBlock2;
    float *floatBlock2;
    int32_t indexSlot;     // written by the stage
    void *binding;         // the stage's particle object
    int32_t libraryIndex;  // another particle cast whose library is shared; -1 none
    int32_t intCount;
    int32_t floatCount;
    int32_t intCount2;
    int32_t floatCount2;
};

// The block a generator plug-in receives through the stage.
struct PROCEDURALDATA {
    char *pluginName;
    uint8_t option;        // tag 48: 0 front, 1 back layer
    int16_t libraryIndex;  // another procedural cast whose library is shared; negative none
    int32_t *blockA;
    int32_t *blockB;
    int32_t *blockC;
    float *floatBlock;
    int32_t value1;
    int32_t value2;
    void *binding;  // the stage's generator object
    int32_t countA;
    int32_t countB;
    int32_t countC;
    int32_t floatCount;
};

// A MIDI piece: its data until the end of the load, then the temporary file it was written to.
struct MIDIDATA {
    int32_t size;
    uint8_t *data;   // size + 1 bytes; freed once written to the temporary file
    char *tempPath;  // owned; the file is removed with the cast
    int32_t word;
};

// A text cast. Fields in file order; the ones without a tag of their own are kept by the stage's
// text objects and the script machine.
struct TEXTDATA {
    int32_t width;  // text box width in pixels (tag 33)
    int32_t height;
    int32_t pitch;
    int32_t color;   // tag 16
    int32_t color2;  // tag 17; never equal to color
    int32_t value6;  // tag 22 (a byte)
    int32_t value7;  // tag 24
    int32_t value8;  // tag 23
    int32_t changed;
    int32_t lineCount;
    char **lines;         // lineCount + 1 owned texts
    int32_t *lineWidths;  // lineCount + 1 words of the text objects
    int32_t style;        // tags 25, 29, 31
    void *textObject;
    int32_t scriptWord;
    int32_t value15;  // tag 27
    int32_t value16;  // tag 28
    char *joinedText;
    int32_t fontSize;  // tag 19, points
    int32_t value21;   // tag 26
    int32_t value22;   // tag 20
    char *faceName;    // tag 21
};

constexpr int kPzPathSize = 1022;
constexpr int kWaveFormatSize = 18;

// A sound or 3D-sound cast: the wave format, then the sound buffer (the 18-byte format image, the
// extra-format bytes and the samples) or an external file.
struct SOUNDDATA {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
    int32_t dataSize;   // sample bytes
    uint8_t *buffer;    // kWaveFormatSize + extra + samples
    uint8_t *samples;   // inside buffer
    int32_t values[3];  // tags 128 to 130
    float floats[2];    // tags 131, 132
    uint8_t external;
    uint8_t is3D;
    char path[kPzPathSize];  // project folder + file name of an external sound
};

// A movie cast.
struct MOVIEDATA {
    char *path;        // owned; a temporary copy of the embedded data when tempFile is set
    int32_t value3;    // tag 18
    int32_t value4;    // tag 16
    int32_t value5;    // tag 17
    uint8_t bytes[5];  // tags 22, 19, 20, 21, 23
    uint8_t tempFile;  // tag 24
    int32_t value8;    // tag 52
    float scale1;      // tag 64, 100.0 by default
    float scale2;      // tag 65, 100.0 by default
    int32_t value11;   // tag 66
    COLORVALUE color;  // tag 67, all 1.0 by default
    int32_t value16;   // tag 107, 1 by default
    int32_t value17;   // tag 71
    float movieFloat;  // tag 72, 1.0 by default
    float floats[3];   // tags 73 to 75
    uint8_t *data;     // embedded movie (tag 32)
    int32_t dataSize;
    int32_t last;  // -1 by default
};
