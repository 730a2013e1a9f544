// The procedural host: CProcedural binds one procedural cast to its generator, either a plug-in
// library that the content names (opened only from the application's native-library directory)
// or the engine's built-in frame generator, and serves the generator's host block, callbacks and
// per-track calls. The stage makes one binding per procedural cast with its other objects and
// destroys them together, so a library shared by several casts outlives every binding using it.
//
// All calls run on the thread of the instance's update; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "content/stage/pz_generator_abi.h"
#include "content/stage/pz_stage.h"

class CStage;
struct PROCEDURALDATA;

// Size of the buffer the library path is built in, terminator included.
constexpr size_t kGeneratorPathSize = 1022;

// Builds `directory` + "/lib" + the base name of `fileName` (after its last '/' or '\'; a
// separator as the last character does not count) without its extension + ".so" into `out`.
// False, with `out` empty, when the name is null, its base name still holds a separator or is
// empty, or the result does not fit `size`: such a name opens nothing, so no path can leave the
// directory.
bool buildGeneratorPath(const char *directory, const char *fileName, char *out, size_t size);

// Opens the plug-in `fileName` names in the native-library directory (lazy binding) and logs
// "<kind> so file open (found|unknown): <path>" at information level. Null when the name opens
// nothing or the library cannot be loaded.
void *openGeneratorLibrary(const char *fileName, const char *kind);

// The library of the owner cast's binding, when the record's owner is another cast of `table`
// whose binding (of class `Binding`) has one; null otherwise. A cast that shares a library never
// opens it again.
template <class Binding, class Record>
void *ownerLibrary(Record **table, int count, const Record *record, int index) {
    const int owner = record->libraryIndex;
    if (owner < 0 || owner == index) return nullptr;
    const Record *other = recordAt(table, count, owner);
    if (!other || other == record || !other->binding) return nullptr;
    return static_cast<Binding *>(other->binding)->library;
}

class CProcedural {
  public:
    CProcedural(CStage *stage, PROCEDURALDATA *record, int index);
    ~CProcedural();
    CProcedural(const CProcedural &) = delete;
    CProcedural &operator=(const CProcedural &) = delete;

    // Init for a new track (castIndex for a 2D track, 0 for a 3D one); answers the track's word.
    int32_t initTrack(int32_t castIndex, int32_t *trackParams);
    void releaseTrack(int32_t word);
    void Render2DProcedural(CStage *stage, int track);
    void Render3DProcedural(CStage *stage, int track);
    // Runs the 3D draw of `track` with the picking callback in the model slot, testing every
    // model the generator hands over against the ray (origin, direction, world space). A hit
    // nearer than *nearest and beyond `minimum` (squared distances) stores the new best there,
    // the track in *pickedTrack, the model cast in *pickedModel, and makes the track the stage's
    // last picked procedural track.
    void Pick3DProcedural(CStage *stage, int track, float *nearest, float minimum, _GLVECTOR origin,
                          _GLVECTOR direction, int *pickedTrack, int *pickedModel);
    bool GetPickedProcedural(int x, int y, CStage *stage, int track);

    uint8_t usable = 0;
    int16_t libraryOwner = -1;
    void *library = nullptr;
    PROCEDURAL_HOST host{};
    ProceduralGenInitFn init = nullptr;
    ProceduralGenReleaseFn release = nullptr;
    ProceduralGenRender2DFn render2D = nullptr;
    ProceduralGenRender3DFn render3D = nullptr;

  private:
    void readPointer(CStage *stage);
};

// Makes the binding of procedural cast `index`, stores it in the record and answers it.
CProcedural *CreateCProcedural(CStage *stage, PROCEDURALDATA *record, int index);
void ReleaseProcedural(CProcedural *procedural);

// The host's drawing callbacks, also used on their own by the stage's tests.
void Render2DFillColor(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour,
                       RECT *clip, CStage *stage);

// The model callbacks of 3D generators. GetModelMaterial answers the model cast's sector count
// (0 for a cast without a loaded model) and, for a sector within it, fills `out` from the
// sector's material (texture -1 when it has none). Render3DModel draws one sector at `world`
// through the stage's shared model frame, with `override`'s colours and texture in place of
// the material's for that draw; nothing for a missing cast, sector or matrix. Pick3DModel takes
// its place while a 3D procedural track is picked: it tests the sector's faces against the
// stage's procedural pick ray and records the nearest hit there.
int32_t GetModelMaterial(int32_t modelCast, int32_t sector, MATERIAL_PARAM *out, CStage *stage);
void Render3DModel(int32_t modelCast, int32_t sector, MATERIAL_PARAM *override, MATRIX *world,
                   CStage *stage);
void Pick3DModel(int32_t modelCast, int32_t sector, MATERIAL_PARAM *override, MATRIX *world,
                 CStage *stage);

// The engine's own generator, exported under the plug-in names.
PZ_GENERATOR_EXPORT int32_t ProceduralGenInit(PROCEDURAL_HOST *host, int32_t castIndex,
                                              int32_t *trackParams);
PZ_GENERATOR_EXPORT int32_t ProceduralGenRelease(PROCEDURAL_HOST *host, int32_t zero,
                                                 int32_t userData);
PZ_GENERATOR_EXPORT int32_t ProceduralGenRender2D(PROCEDURAL_HOST *host, POINT *quad,
                                                  uint32_t flags, RECT *clip, RECT *trackRect);
PZ_GENERATOR_EXPORT void PosCopy13(POINT *quad);
