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

// A model track's frame. The fields here are those the matrix accessors and the world-matrix
// computation read; the model, its render entries and the links between model frames are set up
// when model frames are built from the cast tables.
class CModelFrame : public CFrame {
  public:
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

    CModel *model = nullptr;
    int32_t skinFormat = 0;       // the model's skin format (1 to 3), 0 none
    _GLVECTOR nodeOffset{};       // added in node-offset mode
    float *drivenBind = nullptr;  // bind matrix of the model node this frame drives, may be null
    MATRIX skinMatrix{};
    MATRIX *billboardY = nullptr;  // owned; present for Y-axis billboards
    MATRIX glModelView{};
    MATRIX transView{};
    MATRIX bindCache{};  // transpose of the bind matrix, built once
    bool bindCached = false;
};
