// The binary contract between the content engine and its separately built generator plug-ins:
// the host block every procedural generator call receives (PROCEDURAL_HOST), the material record
// of 3D generators (MATERIAL_PARAM), the generator entry points, and the host block of particle
// plug-ins. This header is all that a plug-in shares with the engine; it declares types only, so
// a plug-in that includes it links nothing of the engine.
//
// Layout. The records keep their field order and natural alignment. On the 32-bit phone every
// pointer is 4 bytes and PROCEDURAL_HOST is 80 bytes; on a 64-bit build pointers are 8 bytes and
// the offsets grow accordingly (pinned below for both). `userData` and Release's word stay
// int32 on every build: they are a plug-in's own per-track value, never an address of the host.
//
// The particle block's emitter record (its third field) is an int32 array whose word 5 the host
// fills with the frame's own matrix. A 32-bit word cannot hold a 64-bit address, so on a 64-bit
// build the host leaves word 5 at 0 and a plug-in reaches the frame matrix through the block's
// last field, `frameMatrix`, which on the phone is the always-zero seventh word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "content/base/cast_records.h"
#include "content/base/pz_geom.h"
#include "content/base/pz_port.h"

class CStage;
class CProcedural;

struct MATERIAL_PARAM {
    float diffuse[4];  // red, green, blue, alpha; ambient and diffuse colour
    float specular[4];
    float emissive[4];
    float power;      // shininess
    int32_t texture;  // texture cast index, -1 none
};

struct PROCEDURAL_HOST {
    CProcedural *procedural;
    CStage *stage;  // given back as the last argument of every callback
    int32_t *params1;
    int32_t *params2;
    int32_t *params3;
    float *paramsF;
    int32_t userData;
    void (*GetCastProperty)(int32_t cast, int32_t property, void *out, CStage *stage);
    void (*GetBitmapSize)(int32_t bitmapCast, int32_t *width, int32_t *height, CStage *stage);
    void (*GetTextSize)(int32_t textCast, int32_t *width, int32_t *height, CStage *stage);
    void (*Render2DBitmap)(int32_t bitmapCast, bool stretch, POINT *quad, uint32_t flags,
                           uint32_t *vertexColours, RECT *clip, CStage *stage);
    void (*Render2DFillColor)(int32_t left, int32_t top, int32_t right, int32_t bottom,
                              uint32_t colour, RECT *clip, CStage *stage);
    void (*Render2DText)(int32_t textCast, int32_t x, int32_t y, uint32_t flags,
                         uint32_t *vertexColours, RECT *clip, CStage *stage);
    int32_t *trackParams;  // the served track's block, null when it has none or during Release
    void (*GetStageSize)(int32_t *stageWidth, int32_t *stageHeight, int32_t *windowWidth,
                         int32_t *windowHeight, CStage *stage);
    uint32_t (*GetSystemTime)();
    int32_t (*GetModelMaterial)(int32_t modelCast, int32_t sector, MATERIAL_PARAM *out,
                                CStage *stage);
    void (*Render3DModel)(int32_t modelCast, int32_t sector, MATERIAL_PARAM *override,
                          MATRIX *world, CStage *stage);
    int16_t focused;
    int16_t pressed;
    int16_t pointerX;
    int16_t pointerY;
};

// Marks a generator entry that a library exports to the host.
#define PZ_GENERATOR_EXPORT extern "C" __attribute__((visibility("default")))

// Generator entry points, looked up by name with C linkage.
extern "C" {
typedef int32_t (*ProceduralGenInitFn)(PROCEDURAL_HOST *host, int32_t castIndex,
                                       int32_t *trackParams);
typedef int32_t (*ProceduralGenReleaseFn)(PROCEDURAL_HOST *host, int32_t zero, int32_t userData);
typedef int32_t (*ProceduralGenRender2DFn)(PROCEDURAL_HOST *host, POINT *quad, uint32_t flags,
                                           RECT *clip, RECT *trackRect);
typedef int32_t (*ProceduralGenRender3DFn)(PROCEDURAL_HOST *host, MATRIX *frameMatrix,
                                           void *parentData, int32_t userData);
typedef void (*PosCopy13Fn)(POINT *quad);
}

// Host block of a particle plug-in: the first fields of the engine's particle object.
struct PARTICLE_HOST {
    void (*SetParticleVertexVB)(int index, _GLVECTOR *position, COLORVALUE *colour, float size,
                                void *object);
    void *object;  // the callback's last argument
    int32_t *emitter;
    float *floats;
    int32_t *params3;
    float *floats2;
    MATRIX *frameMatrix;  // 0 on the phone; the frame's own matrix during an update here
};

extern "C" {
typedef int32_t (*ParticleGenFn)(void *host);
}

static_assert(sizeof(MATERIAL_PARAM) == 56);
static_assert(sizeof(int16_t) == 2 && alignof(int32_t) == 4);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PROCEDURAL_HOST) == 80);
static_assert(offsetof(PROCEDURAL_HOST, userData) == 24);
static_assert(offsetof(PROCEDURAL_HOST, GetCastProperty) == 28);
static_assert(offsetof(PROCEDURAL_HOST, Render2DText) == 48);
static_assert(offsetof(PROCEDURAL_HOST, trackParams) == 52);
static_assert(offsetof(PROCEDURAL_HOST, GetStageSize) == 56);
static_assert(offsetof(PROCEDURAL_HOST, Render3DModel) == 68);
static_assert(offsetof(PROCEDURAL_HOST, focused) == 72);
static_assert(offsetof(PROCEDURAL_HOST, pressed) == 74);
static_assert(offsetof(PROCEDURAL_HOST, pointerX) == 76);
static_assert(offsetof(PROCEDURAL_HOST, pointerY) == 78);
static_assert(sizeof(PARTICLE_HOST) == 28);
static_assert(offsetof(PARTICLE_HOST, emitter) == 8);
static_assert(offsetof(PARTICLE_HOST, frameMatrix) == 24);
#else
static_assert(sizeof(void *) == 8);
static_assert(offsetof(PROCEDURAL_HOST, userData) == 48);
static_assert(offsetof(PROCEDURAL_HOST, GetCastProperty) == 56);
static_assert(offsetof(PROCEDURAL_HOST, trackParams) == 104);
static_assert(offsetof(PROCEDURAL_HOST, Render3DModel) == 136);
static_assert(offsetof(PROCEDURAL_HOST, focused) == 144);
static_assert(offsetof(PROCEDURAL_HOST, pointerY) == 150);
static_assert(sizeof(PROCEDURAL_HOST) == 152);
static_assert(sizeof(PARTICLE_HOST) == 56);
static_assert(offsetof(PARTICLE_HOST, frameMatrix) == 48);
#endif
