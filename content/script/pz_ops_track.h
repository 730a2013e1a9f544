// The track-property helpers other operation sets share: the puppet score a script writes into,
// the meeting of a script write with a running motion blend, and the wave-track operations the
// track properties hand property 19 to.
#pragma once

#include "content/base/render_score.h"
#include "content/base/score_records.h"
#include "content/script/pz_variant.h"

class CScript;

// The render index of the script's player's (score, track), or -1 when the pair names no track.
int RenderIndexOf(CScript *s, int score, int track);
// The track's puppet score, made on first use from its timeline record; null when it cannot be
// made (no memory).
RENDERSCORE *GetPuppetScore(CScript *s, TRACK *t, RENDERSCORE *timeline);
// After a script write of property p into the puppet score P of a track with a started puppet
// blend, keeps the blend's puppet pose and the puppet score in step.
void CheckMotionBlend(CScript *s, TRACK *t, RENDERSCORE *puppet, int p);
// Called after a 2D position or size write; nothing more is needed before the next frame.
void SetPuppet2DStatForEnterframe(CScript *s, int renderIndex, TRACK *t);

// The wave-track operations of a track (null: read the operands only). Built with the sound
// operations; absent ones are refused by the track properties.
Variant OP_TrackWaveFunc(CScript *s, TRACK *t) __attribute__((weak));
Variant OP_TrackWaveProc(CScript *s, TRACK *t) __attribute__((weak));
