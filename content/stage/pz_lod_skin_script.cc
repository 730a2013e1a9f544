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
bool StageAddExLinkedSkin(CStage *stage, int cast, int skin) {
    return stage && AddExLinkedSkin(stage, cast, skin);
}
// Removing and clearing answer nothing of their own: true once the stage has done them.
bool StageRemoveExLinkedSkin(CStage *stage, int cast, int skin) {
    if (stage == nullptr) return false;
    RemoveExLinkedSkin(stage, cast, skin);
    return true;
}
bool StageClearExLinkedSkin(CStage *stage, int cast) {
    if (stage == nullptr) return false;
    ClearExLinkedSkin(stage, cast);
    return true;
}
bool StageChangeExSkinByName(CStage *stage, int cast, int skin, bool flag) {
    return stage && ChangeExSkinByName(stage, cast, skin, flag);
}
bool StageIsAttachExSkin(CStage *stage, int cast, int skin) {
    return stage && IsAttachExSkin(stage, cast, skin);
}
