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
// Destroys a movie object that CreateCMovie made.
void DeleteCMovie(CMovie *movie) PZ_NEIGHBOUR;
// Before the surface goes: marks a playing movie for resuming, stops it and drops its texture.
void SuspendCMovie(CMovie *movie) PZ_NEIGHBOUR;
// After the surface came back: the movie's texture again.
void RemakeCMovieTexture(CMovie *movie) PZ_NEIGHBOUR;
// Points the movie object at its (possibly moved) record.
void RelinkCMovie(CMovie *movie, MOVIEDATA *record) PZ_NEIGHBOUR;

// Makes the particle system of the record and stores it in the record's binding.
void CreateCParticle(CStage *stage, PARTICLEDATA *record) PZ_NEIGHBOUR;
void ReleaseParticle(void *binding) PZ_NEIGHBOUR;

// Makes the generator of procedural cast `index` and stores it in the record's binding.
void CreateCProcedural(CStage *stage, PROCEDURALDATA *record, int index) PZ_NEIGHBOUR;
void ReleaseProcedural(CProcedural *procedural) PZ_NEIGHBOUR;

// The text object of a text cast; null when it cannot be made.
// The particle drawing object of particle cast `cast`; null when none can be made.
class CParticleObject;
CParticleObject *CreateCParticleObject(CStage *stage, int cast) PZ_NEIGHBOUR;
// Calls the generator plug-in's init entry for one frame with the track's procedural word;
// answers the per-instance word the plug-in left. The release entry gets that word back.
int32_t BindProceduralTrack(CProcedural *binding, int second, int32_t trackWord) PZ_NEIGHBOUR;
void ReleaseProceduralTrack(CProcedural *binding, int32_t pluginWord) PZ_NEIGHBOUR;

// Per-frame work of the passes on objects built later: a movie's per-frame update (property
// changes, its own rendering), its movie layer (0 to 4), drawing it into a 2D rectangle or as a
// viewport background; a 2D procedural track; the render-to-texture targets; the level-of-detail
// choice of a model track (may replace *cast). Absent: nothing is drawn or changed.
struct STAGEVIEWPORT;
struct RECT;
void ModifyCMovie(CMovie *movie, MOVIEDATA *record) PZ_NEIGHBOUR;
int MovieLayer(CMovie *movie, MOVIEDATA *record) PZ_NEIGHBOUR;
void RenderCMovieStage(CMovie *movie, RECT *rect) PZ_NEIGHBOUR;
void RenderCBackMovie(CMovie *movie, STAGEVIEWPORT *viewport, float u, float w) PZ_NEIGHBOUR;
void Render2DProcedural(CStage *stage, int track) PZ_NEIGHBOUR;
void RenderRenderedTextures(CStage *stage) PZ_NEIGHBOUR;
void CheckLODTable(CStage *stage, int track, int *cast) PZ_NEIGHBOUR;

// Draws a 3D procedural track through its generator.
void Render3DProcedural(CProcedural *binding, CStage *stage, int track) PZ_NEIGHBOUR;
// The hit test of a 2D procedural track's generator.
int GetPickedProcedural(int x, int y, CStage *stage, int track) PZ_NEIGHBOUR;

CText *CreateCText(CStage *stage, TEXTDATA *record) PZ_NEIGHBOUR;

// The host bridge's log of an engine result; returns the code.
int32_t ErrorOut(int32_t code, int line, const char *file) PZ_NEIGHBOUR;
