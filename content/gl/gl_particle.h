// Particle casts: the binding of a particle cast to its generator plug-in (CGLParticle) and the
// GL particle object of a particle frame (CGLParticleObject), which runs the plug-in once per
// drawn frame through its host block and draws the particles it set as point sprites.
#pragma once

#include <cstdint>

#include "content/base/cast_records.h"
#include "content/base/pz_geom.h"
#include "content/stage/pz_generator_abi.h"
#include "content/stage/pz_special_frames.h"

class CStage;
class CTexture;

// The plug-in of one particle cast. Entry points stay null when the library or the name is
// missing; a library shared from the owner cast is never closed by this binding.
class CGLParticle {
  public:
    CGLParticle(CStage *stage, PARTICLEDATA *record, int index);
    ~CGLParticle();
    CGLParticle(const CGLParticle &) = delete;
    CGLParticle &operator=(const CGLParticle &) = delete;

    void *library = nullptr;
    int32_t libraryOwner = -1;  // -1: the binding opened (or tried to open) its own library
    ParticleGenFn init = nullptr;
    ParticleGenFn release = nullptr;
    ParticleGenFn update = nullptr;
};

class CGLParticleObject : public CParticleObject {
  public:
    // Emitter words and float values the host reads or writes.
    static constexpr int kCapacityWord = 1;
    static constexpr int kBlendWord = 2;
    static constexpr int kRestartWord = 4;
    static constexpr int kMatrixWord = 5;
    static constexpr int kClearedWord = 9;
    static constexpr int32_t kFlagLocal = 1;
    static constexpr int32_t kFlagDistanceScaled = 4;

    CGLParticleObject(CStage *stage, PARTICLEDATA *record, CGLParticle *binding);
    ~CGLParticleObject() override;

    void ResetParticle() override;
    void RenderParticle(CFrame *frame) override;
    // Draws the particles set this frame with `matrix` as the projection; `texture` may be null.
    void DrawParticle(MATRIX *matrix, CTexture *texture);

    PARTICLE_HOST host{};
    uint8_t ready = 0;
    CStage *stage = nullptr;
    PARTICLEDATA *record = nullptr;
    CGLParticle *binding = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
    float *positions = nullptr;  // capacity x 3
    float *spare1 = nullptr;
    float *colours = nullptr;  // capacity x 4: red, green, blue, alpha
    float *spare2 = nullptr;
    float *spare3 = nullptr;
    float *spare4 = nullptr;
    float *sizes = nullptr;  // capacity
    MATRIX frameMatrix{};
    _GLVECTOR cameraPosition{};
    RECT viewportRect{};
    uint8_t local = 0;
    uint8_t scaled = 0;

  private:
    void callPlugin(ParticleGenFn fn);
};

// The vertex callback of the host block: stores particle `index` of `object` for this frame.
// Indexes outside 0 .. capacity - 1 are ignored.
void SetParticleVertexVB(int index, _GLVECTOR *position, COLORVALUE *colour, float size,
                         void *object);
