// Compile-only check (g++ -m32 -fsyntax-only, a ctest entry) that on a 32-bit target, as on the
// phone, the generator host block is 80 bytes with the material record at 56 bytes and the
// particle host block at 28; the header pins every offset with static_assert.
#include "content/stage/pz_generator_abi.h"

static_assert(sizeof(void *) == 4, "compile this file with -m32");
static_assert(sizeof(PROCEDURAL_HOST) == 80);
static_assert(offsetof(PROCEDURAL_HOST, stage) == 4);
static_assert(offsetof(PROCEDURAL_HOST, params3) == 16);
static_assert(offsetof(PROCEDURAL_HOST, GetBitmapSize) == 32);
static_assert(offsetof(PROCEDURAL_HOST, Render2DBitmap) == 40);
static_assert(offsetof(PROCEDURAL_HOST, Render2DFillColor) == 44);
static_assert(offsetof(PROCEDURAL_HOST, GetSystemTime) == 60);
static_assert(offsetof(PROCEDURAL_HOST, GetModelMaterial) == 64);
static_assert(sizeof(MATERIAL_PARAM) == 56);
static_assert(sizeof(PARTICLE_HOST) == 28);
