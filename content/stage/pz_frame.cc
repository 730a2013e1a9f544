// Frame nodes: construction, the world-matrix computation over the track hierarchy and the
// matrix accessors of model frames.
#include "content/stage/pz_frame.h"

#include <cmath>
#include <cstring>

#include "content/base/pz_quaternion.h"
#include "content/stage/pz_stage.h"

namespace {

MATRIX identity() {
    MATRIX m;
    geomIdentityMatrix(m);
    return m;
}

// A 16-float matrix of a render record; a missing one counts as identity.
MATRIX loadMatrix(const float *f) {
    if (!f) return identity();
    MATRIX m;
    // The 16 floats are copied row by row as they lie; the translation is in row 3.
    std::memcpy(m.m, f, sizeof m.m);
    return m;
}

_GLVECTOR rowVector(const MATRIX &m, int r) { return {m.at(r, 0), m.at(r, 1), m.at(r, 2)}; }

// Adds v after the rotation and scale already in m, so v is not turned or scaled by them.
void addToTranslation(MATRIX &m, _GLVECTOR v) {
    m.at(3, 0) += v.x;
    m.at(3, 1) += v.y;
    m.at(3, 2) += v.z;
}

// W from scale, rotation and translation of the record, by the rotation composition.
void composeComponents(MATRIX &w, const RENDERSCORE &r, _GLVECTOR scale) {
    const float *t = r.transform;
    const float ax = t[kTransRotX], ay = t[kTransRotX + 1], az = t[kTransRotX + 2];
    geomCulcS(w, scale);
    // The cases differ in the order in which the three axes are turned, which changes the result
    // whenever more than one angle is non-zero.
    switch (r.rotationMode & kRotationOrderMask) {
        case 1:
            geomCulcXrot(w, ax), geomCulcYrot(w, ay), geomCulcZrot(w, az);
            break;
        case 2:
            geomCulcXrot(w, ax), geomCulcZrot(w, az), geomCulcYrot(w, ay);
            break;
        case 3:
            geomCulcYrot(w, ay), geomCulcXrot(w, ax), geomCulcZrot(w, az);
            break;
        case 4:
            geomCulcYrot(w, ay), geomCulcZrot(w, az), geomCulcXrot(w, ax);
            break;
        case 6:
            geomCulcZrot(w, az), geomCulcYrot(w, ay), geomCulcXrot(w, ax);
            break;
        case kRotationQuaternion: {
            // In this mode the three angle slots hold the quaternion's x, y and z, and kTransRotW
            // its fourth component.
            const PZQUATERNION q(ax, ay, az, t[kTransRotW]);
            w = MatrixMult(PZMatrixRotationQuaternion(q), w);
            break;
        }
        default:  // 0 and 5
            geomCulcZXY(w, {ax, ay, az});
            break;
    }
    geomCulcT(w, {t[kTransPosX], t[kTransPosX + 1], t[kTransPosX + 2]});
}

}  // namespace

CFrame::CFrame() { geomIdentityMatrix(worldMatrix), visible = 1; }

CFrame *CFrame::CreateFrame(CStage *owner, int track, CFrame *parentFrame) {
    kind = kFramePlain;
    trackIndex = track;
    parent = parentFrame;
    stage = owner;
    // The frame keeps the address of the list slot, not the record, so a record replaced in the
    // list is picked up. The list itself must not move while the frame is in use.
    renderScoreSlot = owner->renderScores + track;
    const RENDERSCORE *r = renderScore();
    castIndex = r && r->type != 0 ? r->castIndex : -1;
    return this;
}

CFrame *CFrame::walkParent() const {
    // A parent counts only with a lower track number. Numbers therefore fall at each step up, and
    // a walk over parents ends even if the links form a loop.
    return parent && parent->trackIndex < trackIndex ? parent : nullptr;
}

void CFrame::CulcFrame() {
    const RENDERSCORE *r = renderScore();
    // Without a record the matrices from the last computation stay as they are.
    if (!r) return;
    CFrame *p = walkParent();
    // Set for node-linked model frames alone; the node-linked adjustment and the skin matrix are
    // skipped for other frames.
    CModelFrame *self =
        kind == kFrameModel && nodeLinked ? static_cast<CModelFrame *>(this) : nullptr;
    MATRIX &w = worldMatrix;
    uint32_t mode;
    bool applyParent = true;

    // 1. The local transform.
    if (r->userBlock) {
        w = loadMatrix(r->userBlock);
        // A ready-made matrix has no separate scale, so it is read from the row lengths: a row
        // (0,3,4) gives 5. A mirrored axis loses its sign this way.
        accumulatedScale = {Magnitude(rowVector(w, 0)), Magnitude(rowVector(w, 1)),
                            Magnitude(rowVector(w, 2))};
        mode = r->rotationMode;
    } else {
        const float *t = r->transform;
        accumulatedScale = {t[kTransScaleX], t[kTransScaleX + 1], t[kTransScaleX + 2]};
        composeComponents(w, *r, accumulatedScale);
        mode = r->rotationMode & kTransformModeMask;

        // 2. The node-linked adjustment.
        if (self) {
            if (mode == kTransformNodeOffset && self->skinFormat != 1) {
                addToTranslation(w, self->nodeOffset);
            } else if (mode == kTransformPivot) {
                // Scale and rotation act about the pivot: the pivot is first moved to the origin,
                // and a vertex lying on it ends at the record's position plus the pivot.
                const float *t3 = r->transform + kTransPosX;
                w.at(3, 0) = t3[0] + pivot.x;
                w.at(3, 1) = t3[1] + pivot.y;
                w.at(3, 2) = t3[2] + pivot.z;
                w = MatrixMult(geomTranslate(_GLVECTOR{} - pivot), w);
            } else {
                // Clearing the mode also sends the skin matrix step to its plain branch instead of
                // the bind matrix one.
                if (mode == kTransformNodeOffset) mode = 0;  // skin format 1
                if (!p) {
                    applyParent = false;
                } else if (r->trackMatrix) {
                    // Computed once and then reused, so a changed track matrix has no effect until
                    // bindCached is cleared. For a pure rotation the transpose is the inverse.
                    if (!self->bindCached) {
                        self->bindCache = TransposeMatrix(loadMatrix(r->trackMatrix));
                        self->bindCached = true;
                    }
                    w = MatrixMult(self->bindCache, w);
                    _GLVECTOR offset = pivot;
                    if (p->nodeLinked) {
                        const RENDERSCORE *pr = p->renderScore();
                        w = MatrixMult(w, loadMatrix(pr ? pr->trackMatrix : nullptr));
                        // Between two node-linked frames the offset is relative to the parent's
                        // pivot: pivots (5,0,0) and (3,0,0) give (2,0,0).
                        offset = pivot - p->pivot;
                    }
                    w = MatrixMult(w, geomTranslate(offset));
                }
            }
        }
    }

    // 3. The parent.
    if (p && applyParent) {
        // The parent's matrix must already be current; CulcHierarchy ensures this by running from
        // the root down. The local transform stands on the left and is applied first.
        w = MatrixMult(w, p->worldMatrix);
        const RENDERSCORE *pr = p->renderScore();
        // Under a parent that has a ready-made matrix, accumulatedScale stays the frame's own.
        if (pr && !pr->userBlock) {
            accumulatedScale = {accumulatedScale.x * p->accumulatedScale.x,
                                accumulatedScale.y * p->accumulatedScale.y,
                                accumulatedScale.z * p->accumulatedScale.z};
        }
    }

    // 4. The skin matrix.
    if (self) {
        // Vertices are stored relative to the model, so the pivot is moved to the origin before
        // the world matrix applies.
        const MATRIX unpivot = geomTranslate(_GLVECTOR{} - pivot);
        if (mode == kTransformNodeOffset) {
            if (!self->bindCached) {
                self->bindCache = TransposeMatrix(
                    loadMatrix(self->drivenBind ? self->drivenBind : r->trackMatrix));
                self->bindCached = true;
            }
            self->skinMatrix = MatrixMult(unpivot, MatrixMult(self->bindCache, w));
        } else if (mode == kTransformPivot) {
            // The pivot was already taken out when the local transform was built, so it is not
            // subtracted again.
            self->skinMatrix = w;
        } else {
            self->skinMatrix = MatrixMult(unpivot, w);
        }
    }

    // 5. Visibility: a collapsed upper 3x3 hides the frame; nothing here shows it again.
    bool collapsed = true;
    // One non-zero row is enough to keep the frame visible: a scale of (0,0,1) does not count as
    // collapsed.
    for (int row = 0; row < 3; ++row) {
        const _GLVECTOR v = rowVector(w, row);
        if (DotProduct(v, v) != 0) collapsed = false;
    }
    if (collapsed) visible = 0;
}

void CFrame::CulcHierarchy() {
    // The child links describe just the path of the current call and are rewritten by the next
    // one, so a parent shared by two tracks points to whichever was computed last.
    child = nullptr;
    CFrame *root = this;
    for (CFrame *up = walkParent(); up; up = up->walkParent()) {
        up->child = root;
        root = up;
    }
    // Runs from the root down to this frame: for track 7 under 4 under 1, the order is 1, 4, 7.
    for (CFrame *f = root; f; f = f == this ? nullptr : f->child) f->CulcFrame();
}

void CFrame::GetWorldToLocal(_GLVECTOR point, _GLVECTOR *localPoint, _GLVECTOR direction,
                             _GLVECTOR *localDirection, bool own) {
    const MATRIX &world = own ? *GetOwnMatrix() : *GetLocalMatrix();
    MATRIX inverse;
    geomMakeInverseMatrix(inverse, world);
    // Row 3 is the world translation. It is subtracted first, so the inverse has to undo just the
    // rotation and scale.
    if (localPoint) *localPoint = VecMultiMat(inverse, point - rowVector(world, 3));
    // The direction comes back with unit length, so its original length is lost.
    if (localDirection) *localDirection = Normalize(VecMultiMat(inverse, direction));
}

bool CFrame::IsSizeExist() {
    for (CFrame *f = this; f; f = f->walkParent()) {
        const RENDERSCORE *r = f->renderScore();
        if (!r) continue;
        const float *s = r->transform + kTransScaleX;
        // A zero on a single axis of the frame or an ancestor is enough to answer false; frames
        // without a record are passed over.
        if (s[0] == 0 || s[1] == 0 || s[2] == 0) return false;
    }
    return true;
}

MATRIX *CModelFrame::GetOwnMatrix() {
    if (billboardY) return billboardY;
    return nodeLinked ? &skinMatrix : &worldMatrix;
}

MATRIX *CModelFrame::GetLocalMatrix() {
    if (billboardY) return billboardY;
    const RENDERSCORE *r = renderScore();
    // In the node offset mode the skin matrix also contains the bind matrix, so the world matrix
    // is returned instead.
    const bool offsetMode = r && (r->rotationMode & kTransformModeMask) == kTransformNodeOffset;
    return nodeLinked && !offsetMode ? &skinMatrix : &worldMatrix;
}

void CModelFrame::CulcTransViewMatrix(MATRIX *camera, MATRIX *view) {
    if (billboardY) {
        MATRIX &y = *billboardY;
        // Rebuilt from the computed matrices on each call. GetOwnMatrix would return billboardY
        // itself here, and the turn would add up from call to call.
        y = nodeLinked ? skinMatrix : worldMatrix;
        // The difference in heading of the two third rows. A camera row (1,0,0) has angle 0 and a
        // model row (0,0,1) a quarter turn, so the model is turned by minus a quarter turn.
        const float a =
            std::atan2(camera->at(2, 2), camera->at(2, 0)) - std::atan2(y.at(2, 2), y.at(2, 0));
        y = MatrixMult(geomRotateY(a), y);
    }
    transView = MatrixMult(*GetOwnMatrix(), *view);
    const RENDERSCORE *r = renderScore();
    // Clearing the upper 3x3 drops the rotation, while row 3 keeps the position in view space. The
    // absolute scale goes back on x and y, so a mirrored track is shown unmirrored.
    if (r && (r->trackWord & kBillboardModeMask) == kBillboardScreen) {
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) transView.at(row, col) = 0;
        transView.at(0, 0) = std::fabs(accumulatedScale.x);
        transView.at(1, 1) = std::fabs(accumulatedScale.y);
        transView.at(2, 2) = 1;
    }
    glModelView = transView;
    // Negating the third column flips view-space z, since OpenGL looks down the negative z axis;
    // transView keeps the unflipped matrix.
    for (int row = 0; row < 4; ++row) glModelView.at(row, 2) = -glModelView.at(row, 2);
}
