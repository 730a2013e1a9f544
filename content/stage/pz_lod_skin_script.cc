// The script machine's entry points into the level-of-detail and skin services. A file of their
// own: a program that brings its own stage services links without these.
#include "content/stage/pz_lod_skin.h"

bool StageLODSet3DTrack(CStage *stage, int track, int cast, float nearDistance, float farDistance) {
    return stage && EXLODSet3DTrack(stage, track, cast, nearDistance, farDistance);
}
bool StageIsAttachExSkin2(CStage *stage, int track, int cast) {
    return stage && IsAttachExSkin2(stage, track, cast);
}
int StageChangeExSkinByName2(CStage *stage, int track, int cast, bool first, bool second) {
    return stage && ChangeExSkinByName2(stage, track, cast, first, second) ? 1 : 0;
}
