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
    int32_t scriptWord;  // a script's own word, 0 after loading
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
    int32_t changed;     // set by every script change; 0 after loading
    int32_t scriptWord;  // a script's own word, 0 after loading
};
constexpr uint32_t kLightDefaultViewports = 0x01010101u;

struct EARDATA {
    float values[3];
    int32_t scriptWord;  // the scripts' own word, 0 after loading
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

struct SOUNDINSTANCE;

// The playing state of one sound, owned by the sound cast or by the track that plays it; the
// sound layer makes it when a project starts. Volume and fifth word are applied to the Java sound
// when they change; the user word belongs to the scripts.
struct SOUNDOBJECT {
    SOUNDINSTANCE *instance;  // the Java sound and the state last applied to it
    int32_t word1;
    int32_t volume;     // hundredths of a decibel, -10000 (silent) to 0
    int32_t frequency;  // Hz
    int32_t fifth;
    uint8_t loop;     // 1: restart at the end
    uint8_t playing;  // the state Java last reported
    uint8_t third;
    int32_t user;
};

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
    char path[kPzPathSize];    // project folder + file name of an external sound
    SOUNDOBJECT *soundObject;  // the cast's own sound, from project start
};

// A movie cast.
struct MOVIEDATA {
    char *path;        // owned; a temporary copy of the embedded data when tempFile is set
    int32_t value3;    // tag 18: volume, hundredths of a decibel
    int32_t value4;    // tag 16: priority (movie layer, 0 to 4)
    int32_t value5;    // tag 17: source word
    uint8_t bytes[5];  // tags 22, 19, 20, 21, 23: loop, automatic start, source byte, two more
    uint8_t tempFile;  // tag 24
    uint8_t changed;   // set when a script changes the volume, loop or start; taken by the stage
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
    int32_t last;        // -1 by default
    void *movieObject;   // the stage's movie object, null until made
    int32_t value26;     // a script value, 0 after loading; writing it sets the changed byte
    uint8_t scriptFlag;  // the scripts' own flag
};

// ---- Models ----

// One explicit texture coordinate.
struct UVCORD {
    float u;
    float v;
};

// One texture-animation step of a layer.
struct WRAPANIMPARAM {
    float uScale;
    float vScale;
    float uOffset;
    float vOffset;
};

// A texture slot of a sector (the stage's layer description).
struct TEXSLOT {
    int32_t texture;  // texture cast number; negative: no layer
    int32_t kind;     // 1 movie texture
    int32_t mapping;  // mapping type = word >> 2; negative: explicit coordinates
    float blendFactor;
    int32_t operation;  // 1 add, 2 blend, other modulate
    float uScale;       // 0 means 1
    float vScale;
    float uOffset;
    float vOffset;
    float angles[3];    // radians
    int32_t darkening;  // no tag of its own: 0
};
constexpr int kSectorSlots = 8;

// A model's sector. Colours: tag 144 diffuse, 145 specular, 146 emissive, 147 a fourth colour
// that the stage does not read (kept for the script machine).
struct SECTDATA {
    int32_t kind;  // 0 bone-attached mesh, 1 skinned mesh, 2 bone
    _GLVECTOR origin;
    _GLVECTOR joint;
    int32_t lastBoneSlot;
    int32_t bones[6];      // the first also the parent bone of a kind-0 sector
    int32_t sourceSector;  // material link: another sector of the model, -1 own
    TEXSLOT *slots[kSectorSlots];
    int32_t alphaTexture;  // texture frame value, -1 none
    COLORVALUE colors[4];
    float shininess;
    int16_t blendMode;
    int16_t materialFlags;
    int32_t sectorWord;  // tag 178
    _GLVECTOR boundsMax;
    _GLVECTOR boundsMin;
    float radius;
    uint32_t *weights;  // geometry tag 8
    int32_t weightCount;
    float *floats;  // tag 24
    int32_t floatCount;
    uint32_t lightMask;         // 0x01010101 by default
    int32_t useModelLightMask;  // 1 by default
    float drawDistance;         // 1.0 by default
    int32_t useModelDistance;   // 1 by default
    int32_t vertexColorWord;    // 1 by default (tag 189)
    float *bindMatrix;          // 16 floats or null
    int32_t stripFlags;         // bit 0 triangle strip (geometry tag 10), bit 1 tag 11
    int32_t lastWord;           // -1 from tag 19 (tag 191)
    char *name;
    // Sector geometry (a geometry block or a sector file).
    int32_t geoVertexCount;
    int32_t geoPolygonCount;
    float *geoPositions;
    uint16_t *geoIndices;
    float *geoNormals;
    float *geoFaceNormals;
    int32_t geoFaceNormalCount;
    UVCORD *geoUV[3];
    uint8_t *geoBytes;
    _GLVECTOR geoBounds[3];
    // Byte sizes of the geometry arrays, as read.
    int32_t geoPositionBytes;
    int32_t geoIndexCount;
    int32_t geoNormalBytes;
    int32_t geoUVBytes[3];
    int32_t geoByteCount;
    int32_t scriptWord;  // read and written only by scripts; 0 after loading
};

constexpr int kModelUVSets = 8;

// A polygon model. The polygon list holds per polygon its corner count, then the vertex indices
// (16-bit values, or 32-bit with index width 1); `indexCount` is its word count.
struct MODELDATA {
    int32_t indexWidth;  // 0 uint16, 1 int32
    int32_t vertexCount;
    float *vertices;  // three per vertex
    int32_t polygonCount;
    int32_t indexCount;
    void *polygons;
    uint16_t *polygonSectors;
    SECTDATA **sectors;
    UVCORD *uvSets[kModelUVSets];
    int32_t uvCount;
    uint8_t *mergeFlags;  // one byte per vertex
    int32_t sectorCount;
    uint32_t lightMask;       // 0x01010101 by default
    int32_t doubleSided;      // tag 150 (a 16-bit value)
    int32_t flatShading;      // tag 152
    int32_t flags;            // tag 154; bit 2 vertex colours drive the material
    int32_t noMaterialTrack;  // tag 156
    uint16_t fog;             // tag 159, low half
    uint8_t skinFormat;       // tag 159, top byte
    float drawDistance;       // 1.0 by default
    uint32_t *vertexColors;   // 0xAARRGGBB per vertex (tag 40)
    int32_t *polygonWords;    // tag 41
    _GLVECTOR boundsMin;
    _GLVECTOR boundsMax;
    float radius;
    float *matrix;  // 16 floats or null
    char *name;
    uint8_t quad;       // tag 240
    void *table;        // left null by the loader
    void *modelObject;  // the stage's
};

// ---- Bitmaps and textures ----

// The device-independent bitmap information header (40 bytes, little-endian fields).
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // rows bottom-up
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the file's header size");

// The billboard and colour record of a texture or bitmap cast (tag 96 on).
struct BMPTEXPARAM {
    float widthFactor;
    float heightFactor;
    int32_t blendMode;  // 1 additive, 2 subtractive, other normal
    COLORVALUE color;
    int32_t flags;        // bit 0 tag 100, bit 1 tag 104
    int32_t depthMode;    // tag 105
    float depthScale;     // tag 106, 1.0 by default
    float offsets[3];     // tags 118, 119, 117
    float reflection[2];  // tags 108, 109
};

// Flag bits of a bitmap record.
enum : uint32_t {
    kBmpFlag32Bits = 0x1,
    kBmpFlagNotAvailable = 0x4,
    kBmpFlagNotPickable = 0x8,
    kBmpFlag40 = 0x40,
    kBmpFlag80 = 0x80,
    kBmpFlagStoredHeader = 0x100,
    kBmpFlagColorKey = 0x400,
    kBmpFlagKindMask = 0xFF0000,
    kBmpFlagExternalFailed = 0x40000000,
    kBmpFlagBackLayer = 0x80000000,
};

// A bitmap or texture cast: header (with palette or the room of three colour masks) and pixel
// rows, or the external file they come from.
struct BMPDATA {
    BITMAPINFOHEADER *header;
    uint8_t *pixels;
    int32_t pixelSize;
    int32_t colorKey;  // 0x00BBGGRR, negative none
    BMPTEXPARAM *texParam;
    uint32_t flags;
    int32_t pixelKind;   // 0 after a BMP file, 1 after a JPEG or PNG decode
    int32_t linkedCast;  // -1 none
    void *stageObject;
    int32_t scriptWord;
    int32_t value113;
    int32_t value114;
    int32_t delayedItem;  // item + 1, 0 none
    char *externalName;
};
