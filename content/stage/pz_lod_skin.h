// Level of detail and skins: a model track can switch between model casts by its distance from
// the first viewport's camera, and a model cast can carry other model casts (skins) on its bones,
// linked by order (same bone count) or by bone name. Carrier and skin are model cast indexes
// unless named track; a carrier exists when its model record has a model object.
#pragma once

#include <cstdint>

class CStage;

// One level-of-detail entry of a model frame: the model cast shown between two distances.
struct LODENTRY {
    int32_t cast;
    float nearDistance;
    float farDistance;
};
constexpr int kLODEntries = 10;
constexpr int kExLinkCapacity = 20;

// Replaces *cast by the level-of-detail choice of model track `track`: the latest added entry
// whose range holds the frame's distance from the level-of-detail origin; unchanged otherwise.
void CheckLODTable(CStage *stage, int track, int *cast);
// Adds (cast, near, far) to the track's list (a negative far: no limit); a negative cast clears
// it. False for a track without a model frame, a cast past the model table or a full list.
bool EXLODSet3DTrack(CStage *stage, int track, int cast, float nearDistance, float farDistance);

bool AddExLinkedSkin(CStage *stage, int carrier, int skin);
void RemoveExLinkedSkin(CStage *stage, int carrier, int skin);
void ClearExLinkedSkin(CStage *stage, int carrier);
bool IsAttachExSkin(CStage *stage, int carrier, int skin);
bool IsAttachExSkin2(CStage *stage, int track, int skin);
// Attaches (or, with `remove`, detaches) a skin by bone name.
bool ChangeExSkinByName(CStage *stage, int carrier, int skin, bool remove);
// By name on the track's own cast, or with `swap` the track shows the skin instead (`flag`
// clear: the node-linked tracks that follow it use the skin too and find their nodes by name).
bool ChangeExSkinByName2(CStage *stage, int track, int skin, bool swap, bool flag);

// The script machine's entry points into these services; false (0) without a stage.
bool StageLODSet3DTrack(CStage *stage, int track, int cast, float nearDistance, float farDistance);
bool StageIsAttachExSkin2(CStage *stage, int track, int cast);
int StageChangeExSkinByName2(CStage *stage, int track, int cast, bool swap, bool flag);
bool StageAddExLinkedSkin(CStage *stage, int cast, int skin);
bool StageRemoveExLinkedSkin(CStage *stage, int cast, int skin);
bool StageClearExLinkedSkin(CStage *stage, int cast);
bool StageChangeExSkinByName(CStage *stage, int cast, int skin, bool flag);
bool StageIsAttachExSkin(CStage *stage, int cast, int skin);
