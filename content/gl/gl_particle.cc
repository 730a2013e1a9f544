// Particle casts: the plug-in binding, the particle object's host block and per-frame update, the
// vertex callback and the point-sprite drawing.
#include "content/gl/gl_particle.h"

#include <GLES/gl.h>
#include <GLES/glext.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "content/base/render_score.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_neighbours.h"
#include "content/stage/pz_procedural.h"
#include "content/stage/pz_stage.h"

namespace {

// Connects particle casts to generator plug-ins and draws their output as point sprites. A
// CGLParticle resolves the plug-in's three entry points, and each CGLParticleObject built on it
// owns the vertex arrays and a host block passed on every plug-in call. RenderParticle writes the
// frame's inputs into that block and runs the update, during which the plug-in calls
// SetParticleVertexVB to fill the arrays; DrawParticle then submits them. The object keeps a plain
// pointer to its binding and calls release through it when destroyed, so the binding must outlive
// its objects.
constexpr float kMinFrameRate = 10.0f;

// Compares addresses, not contents, and gives -1 for a record that is not in the stage's list.
int recordIndex(CStage *stage, const PARTICLEDATA *record) {
    for (int i = 0; i < stage->casts.particleCount && stage->casts.particles; ++i)
        if (stage->casts.particles[i] == record) return i;
    return -1;
}

// A block of at least `need` values: the record's own when it is long enough, otherwise an owned
// zero-filled copy, so that the host's fixed words never lie past what the content stored.
template <class T>
T *fullBlock(T *block, int32_t stored, unsigned need, uint8_t &owned) {
    // With 3 stored values and a need of 16, the copy holds those 3 followed by 13 zeros. The
    // owned flag is only ever set here, so the caller must start it at 0. Null means the
    // allocation failed.
    if (block && stored >= static_cast<int32_t>(need)) return block;
    T *copy = new (std::nothrow) T[need]();
    if (!copy) return nullptr;
    if (block && stored > 0) std::memcpy(copy, block, static_cast<size_t>(stored) * sizeof(T));
    owned = 1;
    return copy;
}

}  // namespace

CGLParticle::CGLParticle(CStage *stage, PARTICLEDATA *record, int index) {
    if (!stage || !record) return;
    // A library already loaded for the same plug-in is looked up first, so a new one is opened
    // only when none is found and the record names one.
    void *lib = ownerLibrary<CGLParticle>(stage->casts.particles, stage->casts.particleCount,
                                          record, index);
    if (lib) {
        libraryOwner = record->libraryIndex;
        library = lib;  // shared, never closed here
    } else if (record->pluginName) {
        library = openGeneratorLibrary(record->pluginName, "Particle");
        lib = library;
    }
    if (!lib) return;
    // A symbol the library lacks comes back null, and callPlugin skips null functions, so a
    // plug-in may leave out any of the three.
    init = reinterpret_cast<ParticleGenFn>(dlsym(lib, "ParticleGenInit"));
    release = reinterpret_cast<ParticleGenFn>(dlsym(lib, "ParticleGenRelease"));
    update = reinterpret_cast<ParticleGenFn>(dlsym(lib, "ParticleGenUpdate"));
}

CGLParticle::~CGLParticle() {
    // A shared library belongs to another binding; closing it here would drop a reference this one
    // did not take.
    if (libraryOwner == -1 && library) dlclose(library);
}

void CreateCParticle(CStage *stage, PARTICLEDATA *record) {
    if (!stage || !record) return;
    record->binding = new (std::nothrow) CGLParticle(stage, record, recordIndex(stage, record));
}

void ReleaseParticle(void *binding) { delete static_cast<CGLParticle *>(binding); }

CParticleObject *CreateCParticleObject(CStage *stage, int cast) {
    if (!stage) return nullptr;
    PARTICLEDATA *record = recordAt(stage->casts.particles, stage->casts.particleCount, cast);
    if (!record) return nullptr;
    return new (std::nothrow)
        CGLParticleObject(stage, record, static_cast<CGLParticle *>(record->binding));
}

CGLParticleObject::CGLParticleObject(CStage *owner, PARTICLEDATA *r, CGLParticle *b)
    : stage(owner), record(r), binding(b) {
    // Both blocks must be in the host before the first plug-in call. If either cannot be provided,
    // the object stays not ready, and rendering, resetting and the release call are all skipped.
    intParams = fullBlock(r->intBlock, r->intCount, kIntParams, intOwned);
    floatParams = fullBlock(r->floatBlock, r->floatCount, kFloatParams, floatOwned);
    host.SetParticleVertexVB = SetParticleVertexVB;
    host.object = this;
    host.emitter = intParams;
    host.floats = floatParams;
    host.params3 = r->intBlock2;
    host.floats2 = r->floatBlock2;
    if (!intParams || !floatParams) return;
    // Read once: the arrays keep this size, and changing the word later does not resize them.
    // SetParticleVertexVB checks against this stored value, not the word.
    capacity = intParams[kCapacityWord];
    if (capacity <= 0) return;
    // Widened before the multiplications below so that capacity x 4 is not computed in int.
    const size_t n = static_cast<size_t>(capacity);
    positions = new (std::nothrow) float[n * 3]();
    colours = new (std::nothrow) float[n * 4]();
    sizes = new (std::nothrow) float[n]();
    if (!positions || !colours || !sizes) return;
    // The ready flag is set after this call, so vertices the plug-in sets while initialising are
    // ignored by the callback.
    callPlugin(binding ? binding->init : nullptr);
    ready = 1;
}

CGLParticleObject::~CGLParticleObject() {
    // Release runs while the arrays still exist, and only when the constructor got as far as
    // calling init.
    if (ready) callPlugin(binding ? binding->release : nullptr);
    delete[] positions;
    delete[] spare1;
    delete[] colours;
    delete[] spare2;
    delete[] spare3;
    delete[] spare4;
    delete[] sizes;
}

// Hands the plug-in the host block with the object's current blocks (a script may have replaced
// them by owned copies since the last call).
void CGLParticleObject::callPlugin(ParticleGenFn fn) {
    if (!fn) return;
    host.emitter = intParams;
    host.floats = floatParams;
    fn(&host);
}

void CGLParticleObject::ResetParticle() {
    if (!ready || !binding) return;
    // Release comes first so the plug-in can drop its old state before building a new one on the
    // same host block.
    callPlugin(binding->release);
    callPlugin(binding->init);
}

void CGLParticleObject::RenderParticle(CFrame *frame) {
    if (!ready || !frame || !stage) return;
    // Particles do not carry over as drawn: the update must set them again each frame, or nothing
    // is drawn.
    count = 0;
    MATRIX *own = frame->GetOwnMatrix();
    // The function is weak, so its address is null when the bridge is not linked and has to be
    // tested before the call. A rate of 5 is raised to 10, which also keeps zero away from a
    // plug-in that divides by it.
    float rate = GetFrameRate ? GetFrameRate() : kMinFrameRate;
    floatParams[0] = std::max(rate, kMinFrameRate);
    CParticleFrame *pf = asParticleFrame(frame);
    intParams[kRestartWord] = pf ? pf->frameCounter : 0;
    // A 32-bit word holds the matrix address only on a 32-bit build; elsewhere the plug-in
    // reads it from the host block's last field.
    if constexpr (sizeof(void *) == sizeof(int32_t))
        intParams[kMatrixWord] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(own));
    else
        intParams[kMatrixWord] = 0;
    // The flags are taken before the update, since the callback needs them during it. A value of 5
    // turns on both local and distance scaling; a change the plug-in makes now counts from the
    // next frame.
    const int32_t flags = intParams[kFlagsWord];
    local = (flags & kFlagLocal) ? 1 : 0;
    scaled = (flags & kFlagDistanceScaled) ? 1 : 0;
    // The callback has no access to the frame, so what it needs for distance scaling is copied
    // here first.
    if (scaled) {
        frameMatrix = *own;
        cameraPosition = stage->view.cameraPosition;
        const int v = stage->currentViewport;
        // A viewport index out of range gives an empty rectangle, whose height of 0 scales the
        // particles to size 0.
        viewportRect = stage->viewports && v >= 0 && v < kStageViewports
                           ? stage->viewports[v].screenRect
                           : RECT{};
    }
    host.frameMatrix = own;
    callPlugin(binding ? binding->update : nullptr);
    // The matrix is lent to the plug-in just for the update; clearing it avoids leaving an old
    // address in the host block.
    host.frameMatrix = nullptr;
    intParams[kClearedWord] = 0;
    if (count == 0) return;

    MATRIX m;
    // Local particles are placed without the frame's matrix; the frame's position goes to the
    // plug-in instead, divided by the accumulated scale, so position 10 at scale 2 gives 5. These
    // floats are written after the update, so the plug-in first sees them in the next one.
    if (local) {
        geomIdentityMatrix(m);
        const RENDERSCORE *rs = frame->renderScore();
        const float *scale = &frame->accumulatedScale.x;
        for (int i = 0; i < 3; ++i) {
            const float p = rs ? rs->transform[kTransPosX + i] : 0.0f;
            // A zero scale component leaves its value 0 rather than an infinity.
            floatParams[2 + i] = scale[i] != 0.0f ? p / scale[i] : 0.0f;
        }
    } else {
        m = *own;
        floatParams[2] = floatParams[3] = floatParams[4] = 0.0f;
    }
    CTexture *texture = record->value >= 0 ? stage->GetCTexture(record->value) : nullptr;
    // Model, view and projection are folded into one matrix, because DrawParticle loads it as the
    // projection over an identity model-view.
    m = MatrixMult(m, stage->view.viewProjection);
    DrawParticle(&m, texture);
}

void SetParticleVertexVB(int index, _GLVECTOR *position, COLORVALUE *colour, float size,
                         void *object) {
    auto *o = static_cast<CGLParticleObject *>(object);
    if (!o || !o->ready || index < 0 || index >= o->capacity || !position || !colour) return;
    // The count is the highest index plus one, not the number of calls. Setting only particles 0
    // and 5 draws six, with slots 1 to 4 showing the values they last held, or zeros.
    o->count = std::max(o->count, index + 1);
    const size_t i = static_cast<size_t>(index);
    o->positions[3 * i] = position->x;
    o->positions[3 * i + 1] = position->y;
    o->positions[3 * i + 2] = position->z;
    o->colours[4 * i] = colour->r;
    o->colours[4 * i + 1] = colour->g;
    o->colours[4 * i + 2] = colour->b;
    o->colours[4 * i + 3] = colour->a;
    if (o->scaled) {
        // The camera position is in world space, so a particle of a non-local object is moved
        // there before the distance is taken.
        const _GLVECTOR p = o->local ? *position : VecMultiMatPos(o->frameMatrix, *position);
        const float dx = p.x - o->cameraPosition.x;
        const float dy = p.y - o->cameraPosition.y;
        const float dz = p.z - o->cameraPosition.z;
        // Size falls off with distance and grows with viewport height: size 2 at distance 10 in a
        // viewport 480 high becomes 2 x 0.95 x 480 / 10 = 91.2.
        const float d2 = dx * dx + dy * dy + dz * dz;
        const float height = static_cast<float>(o->viewportRect.bottom - o->viewportRect.top);
        // At the camera itself the size stays as given rather than growing without bound.
        if (d2 > 0.0f) size = size * 0.95f * height * std::sqrt(1.0f / d2);
    }
    o->sizes[i] = size;
}

void CGLParticleObject::DrawParticle(MATRIX *matrix, CTexture *texture) {
    if (!matrix || count <= 0) return;
    glFrontFace(GL_CW);
    glShadeModel(GL_FLAT);
    // Without depth writes, overlapping particles blend instead of hiding one another.
    glDepthMask(GL_FALSE);
    if (stage->fogOn)
        glEnable(GL_FOG);
    else
        glDisable(GL_FOG);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisable(GL_LIGHTING);
    glDisable(GL_NORMALIZE);
    glEnable(GL_COLOR_MATERIAL);
    glEnableClientState(GL_COLOR_ARRAY);
    if (texture) {
        auto *t = static_cast<CTextureGL *>(texture);
        glBindTexture(GL_TEXTURE_2D, t->GetTextureID());
        if (t->picture.alpha)
            glEnable(GL_ALPHA_TEST);
        else
            glDisable(GL_ALPHA_TEST);
        // Filters belong to the texture object, so this replaces what SetTextureState may have set
        // on the same texture.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisable(GL_TEXTURE_2D);
    }
    glEnable(GL_BLEND);
    // Uses the same functions as FirstLayerBlend, except that -1 gives normal blending here and
    // not additive.
    switch (intParams[kBlendWord]) {
        case 1:
            glBlendFunc(GL_SRC_ALPHA, GL_ONE);
            break;
        case 2:
            glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR);
            break;
        default:
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            break;
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The projection is saved and restored at the end, but the model-view matrix is not: it
    // remains the identity after this call.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(matrix->m);
    glDisable(GL_CULL_FACE);
    glDisable(GL_POINT_SMOOTH);
    // Point sprites generate their own coordinates, and an array left enabled would make GL read a
    // pointer not set here.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnable(GL_POINT_SPRITE_OES);
    glTexEnvi(GL_POINT_SPRITE_OES, GL_COORD_REPLACE_OES, GL_TRUE);
    glEnableClientState(GL_POINT_SIZE_ARRAY_OES);
    // The three arrays are client memory, so no buffer may be bound to GL_ARRAY_BUFFER. GL reads
    // them during glDrawArrays, which leaves them free for the next frame.
    glPointSizePointerOES(GL_FLOAT, 0, sizes);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    glColorPointer(4, GL_FLOAT, 0, colours);
    glDrawArrays(GL_POINTS, 0, count);
    // Only part of the state is undone. Blending stays on, while depth writes, lighting and
    // culling stay off, so whatever draws next must set its own.
    glDisableClientState(GL_POINT_SIZE_ARRAY_OES);
    glDisable(GL_POINT_SPRITE_OES);
    glDisable(GL_COLOR_MATERIAL);
    glDisableClientState(GL_COLOR_ARRAY);
    // The projection stack must still be the current one here; the mode is switched back to
    // model-view afterwards.
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
