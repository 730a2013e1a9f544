// Frame nodes: one per track that shows something in 3D space. A frame reads its track's render
// record through the stage's pointer list every time (the player rewrites the records each frame)
// and keeps the world matrix and accumulated scale that drawing, picking and the coordinate
// services read between frames. Every kind derives directly from CFrame; the only virtual
// operation is the destructor, so a caller holding a CFrame* gets the base behaviour unless it
// converts to the class that the kind number names.
//
// Parent walks: a track's ancestors lie at smaller track indexes. A walk treats a parent whose
// track index is not below the current frame's as absent (a top-level frame), so a malformed
// hierarchy can neither loop nor leave the frame table.
#pragma once

#include <cstdint>

#include "content/base/pz_geom.h"
#include "content/base/render_score.h"

class CStage;

// Frame kind numbers.
enum FrameKind : int32_t {
    kFramePlain = 1,
    kFrameModel = 2,
    kFrameLight = 3,
    kFrameCamera = 4,
    kFrameBillboard = 5,
    kFrame3DSound = 6,
    kFrameParticle = 7,
    kFrameProcedural = 8,
    kFrameProcedural3D = 9,
};

class CFrame {
  public:
    CFrame();
    virtual ~CFrame() = default;
    CFrame(const CFrame &) = delete;
    CFrame &operator=(const CFrame &) = delete;

    // A plain frame (kind 1) for track `track` of `stage`'s render-score list. Returns this.
    CFrame *CreateFrame(CStage *stage, int track, CFrame *parent);
    // Both give the world matrix.
    MATRIX *GetOwnMatrix() { return &worldMatrix; }
    MATRIX *GetLocalMatrix() { return &worldMatrix; }
    // World matrix, accumulated scale, skin matrix (node-linked model frames) and the visible
    // flag from the render record and the parent's current world matrix: the parent must be
    // computed first.
    void CulcFrame();
    // Recomputes the ancestor chain root first, then this frame.
    void CulcHierarchy();
    // A world point and direction in the frame's space; either output may be null.
    void GetWorldToLocal(_GLVECTOR point, _GLVECTOR *localPoint, _GLVECTOR direction,
                         _GLVECTOR *localDirection, bool own);
    // False when this frame or an ancestor has a scale component of exactly 0.
    bool IsSizeExist();

    RENDERSCORE *renderScore() const { return renderScoreSlot ? *renderScoreSlot : nullptr; }
    // The parent as the walks see it: null when absent or not at a smaller track index.
    CFrame *walkParent() const;

    int32_t kind = 0;
    int32_t trackIndex = 0;
    int32_t castIndex = 0;
    int32_t materialTrack = -1;
    uint8_t visible = 0;
    uint8_t nodeLinked = 0;
    uint8_t hasLinkedFollowers = 0;
    CStage *stage = nullptr;
    RENDERSCORE **renderScoreSlot = nullptr;
    CFrame *child = nullptr;
    CFrame *parent = nullptr;
    _GLVECTOR pivot{};
    MATRIX worldMatrix{};
    _GLVECTOR accumulatedScale{};
};

class CModel;
class CSector;
class CTexture;
struct FSECTORTBL;
struct MODELDATA;

// Node index of a node-linked frame whose node name matched no node of the model: no sector is
// bent by it.
constexpr int32_t kNodeNotFound = 0x7FFFFFFF;
constexpr int32_t kNodeSkinned = -1;  // per-sector bone frames
constexpr int32_t kNodePlain = -2;
// Bit 30 of a model track's cast index asks for the follower set-up.
constexpr int32_t kCastFollowers = 0x40000000;

// A model track's frame: the model and its sectors, one render entry per sector, and for skinned
// content the links between tracks and model nodes. A plain frame moves the whole model; a skinned
// frame's sectors are bent by bone frames; a node-linked frame drives one node of another track's
// model, shares that track's render entries and contributes its skin matrix.
//
// The construction checks what the records name: a cast outside the model table or without a
// model object, a node outside the model's records, and a source track that is not an earlier
// track whose model frame has at least as many sectors leave the frame not constructed (or, for a
// node, not found).
class CModelFrame : public CFrame {
  public:
    CModelFrame() { kind = kFrameModel; }
    // An empty model frame of the stage's own.
    explicit CModelFrame(CStage *stage);
    // The frame of model track `track` showing model cast `cast`; check `constructed` after.
    CModelFrame(CStage *stage, int track, int cast, int value, CFrame *parent, int materialTrack);
    ~CModelFrame() override;

    // The Y-axis billboard matrix when present, else the skin matrix when node-linked, else the
    // world matrix.
    MATRIX *GetOwnMatrix();
    // As GetOwnMatrix, but a node-linked frame in node-offset mode gives its world matrix.
    MATRIX *GetLocalMatrix();
    // The GL model-view matrix that CulcTransViewMatrix computed.
    MATRIX *GetBlurMatrix() { return &glModelView; }
    // Turns a Y-axis billboard toward the camera, then the trans-view matrix (screen-facing
    // billboards get the scale diagonal) and the GL model-view matrix with its third column
    // negated.
    void CulcTransViewMatrix(MATRIX *camera, MATRIX *view);
    // The matrix that bends the sector's vertices for bone influence `influence` (0 to 5): the
    // skin matrix of the bone's frame, else of the fallback bone frame, else the world matrix.
    void GetBlendMatrix(CSector *sector, MATRIX *out, int influence);

    // Linked model frame `link`, from the model's external-link list.
    void MakeLinkModelFrame(int link);
    // Rebuilds the linked model frames of a skinned frame.
    void ChangeExLinkedFrame();
    void DeleteRTTextureTrack();

    int32_t sectorCount() const;

    CModel *model = nullptr;
    CSector **sectorTable = nullptr;  // the model's
    int32_t nodeIndex = kNodePlain;
    MATRIX skinMatrix{};           // node-linked frames
    MATRIX *billboardY = nullptr;  // owned; present for Y-axis billboards
    MATRIX bindCache{};            // transpose of the bind matrix, built once
    bool bindCached = false;
    _GLVECTOR nodeOffset{};       // added in node-offset mode
    float *drivenBind = nullptr;  // bind matrix of the model node this frame drives, may be null
    uint8_t constructed = 0;
    uint8_t flagByte = 0;
    uint8_t singleSectorNode = 0;  // every sector bent by this frame's node is the node's own
    MATRIX transView{};
    uint8_t reserved[96] = {};
    CFrame **boneFrames = nullptr;        // owned table, one per sector; frames not owned
    FSECTORTBL *renderEntries = nullptr;  // owned unless node-linked
    MATRIX *blurHistory = nullptr;        // owned
    int32_t blurWords[2] = {};
    float blurFloat = 0;
    CTexture **rtTextures = nullptr;  // owned objects, one slot per sector
    int32_t lodCount = 0;
    uint8_t *lodEntries = nullptr;  // owned
    MATRIX glModelView{};
    CModelFrame **linkedFrames = nullptr;  // owned
    int32_t linkedFrameCount = 0;
    int32_t *linkMap = nullptr;  // owned: sector of the linked model per sector of this one
    uint8_t linkByName = 0;
    CFrame *fallbackBone = nullptr;
    int32_t skinFormat = 0;  // the model's skin format (1 to 3), 0 none

  private:
    int32_t counted_ = 0;  // what this frame added to the stage's render-entry count
    bool construct(int track, int cast, int value);
    void followerSetUp();
    // Entry k's track becomes `track` for every sector k bent by node `node`.
    static uint8_t bendSectors(CModelFrame *f, int node);
};

// 1 when the sector's record name equals `name`, or, for a model of skin format 3, when the
// model's name, '_' and the sector's name joined (at most 1023 characters) equal it.
int CompairSectorName(MODELDATA *data, CSector *sector, char *name);
