// Calls from the stage's object management into neighbours that are built later or live above the
// stage: the movie, particle and procedural objects, the text objects of the host bridge and its
// error log. Each is declared weak; where one is absent the stage makes no object of that kind
// (and, for the log, writes nothing), which is each maker's own failure case.
#pragma once

#include <cstdint>

#include "content/base/cast_records.h"

class CStage;
class CMovie;
class CText;
class CProcedural;

#define PZ_NEIGHBOUR __attribute__((weak))

// A movie object for the record; null without movie data.
CMovie *CreateCMovie(CStage *stage, MOVIEDATA *record) PZ_NEIGHBOUR;

// Makes the particle system of the record and stores it in the record's binding.
void CreateCParticle(CStage *stage, PARTICLEDATA *record) PZ_NEIGHBOUR;
void ReleaseParticle(void *binding) PZ_NEIGHBOUR;

// The particle drawing object of particle cast `cast`; null when none can be made.
class CParticleObject;
CParticleObject *CreateCParticleObject(CStage *stage, int cast) PZ_NEIGHBOUR;
// Calls the generator's init entry for one frame with the track's parameter block; answers the
// per-track word the generator left. The release entry gets that word back. (Procedural host.)
int32_t BindProceduralTrack(CProcedural *binding, int second, int32_t *trackParams);
void ReleaseProceduralTrack(CProcedural *binding, int32_t pluginWord);

// Draws a 2D procedural track through its generator (a plug-in or the built-in frame generator).
struct STAGEVIEWPORT;
struct RECT;
void Render2DProcedural(CStage *stage, int track);

// Draws a 3D procedural track through its generator.
void Render3DProcedural(CProcedural *binding, CStage *stage, int track);
// The ray pick of a 3D procedural track: its generator's models are tested against the ray
// (origin, direction); a hit nearer than *nearest and beyond `minimum` (squared distances)
// stores the new best in *nearest, the track in *pickedTrack and the model cast in *pickedModel.
void Pick3DProcedural(CProcedural *binding, CStage *stage, int track, float *nearest, float minimum,
                      _GLVECTOR origin, _GLVECTOR direction, int *pickedTrack, int *pickedModel);
// The hit test of a 2D procedural track's generator.
int GetPickedProcedural(int x, int y, CStage *stage, int track);

// The text object of a text cast; null when it cannot be made.
CText *CreateCText(CStage *stage, TEXTDATA *record) PZ_NEIGHBOUR;

// The pointer's button state and position as the player holds them (host bridge's input).
void GetMouseState(int16_t *button, int16_t *x, int16_t *y) PZ_NEIGHBOUR;

// One printf-style line of the engine's log at `level` (Android log priority).
void AndroidLogWrite(int level, const char *format, ...)
    __attribute__((weak, format(printf, 2, 3)));
constexpr int kStageLogInfo = 4;

// The host bridge's log of an engine result; returns the code.
int32_t ErrorOut(int32_t code, int line, const char *file) PZ_NEIGHBOUR;
