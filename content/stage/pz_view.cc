// The stage's view mathematics and 3D scene queries, free of any graphics interface: the camera's
// view and projection for a viewport, conversions between stage points, view coordinates and
// viewport coordinates, the frustum test of bounding spheres, the per-view table of render
// entries sorted by depth, and the ray pick of model sectors and billboards.
//
// View space has +z forward and +y up; the projection maps view depth near ... far to 0 ... 1 with
// w = view z (the GL back end negates z when it loads the matrices).
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "content/base/render_score.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"
#include "content/stage/pz_stage_neighbours.h"

namespace {

// Sorting and picking both rest on the view state that SetViewWorld writes into the stage, so it
// must have run for the current camera and viewport before either. Sort3Dobject walks a range of
// tracks, refreshes their view matrices, drops model sectors that ClipCheck rejects and leaves
// pointers to the remaining entries in sortBuffer, farthest first. Pick sends a ray through a view
// coordinate, such as ViewPort2ViewCordXY yields, and SectorPick tests faces along it; candidates
// compete through one shared squared distance. Matrices act on row vectors, so products read from
// left to right.
MATRIX zeroMatrix() { return MATRIX{}; }

// With row vectors, rows 0 to 2 of a world matrix are its axes and row 3 is its position.
_GLVECTOR row(const MATRIX &m, int r) { return {m.at(r, 0), m.at(r, 1), m.at(r, 2)}; }

// The matrix that bends vertices by a bone: a node-linked model frame's skin matrix, else the
// frame's world matrix.
const MATRIX &skinMatrixOf(CFrame *f) {
    if (CModelFrame *m = asModelFrame(f); m && m->nodeLinked) return m->skinMatrix;
    return f->worldMatrix;
}

// A sector without weights or influences counts as rigid, since the bending code reads both.
bool isSkinned(const CSector *s) {
    return s->kind == kSectorSkinned && s->weights && s->influenceCount > 0;
}

// The billboard data of a billboard frame's cast: a movie (type 16), bitmap (25) or texture (1)
// record's; null without a record.
const void *billboardData(CStage *stage, const CBillBoardFrame *f, float *depthOffset) {
    const CASTTABLEBLOCK &c = stage->casts;
    const int i = f->castIndex;
    *depthOffset = 0;
    switch (f->trackType) {
        case kTrackTypeMovieBillboard:
            return c.movies && i >= 0 && i < c.movieCount ? c.movies[i] : nullptr;
        case kTrackTypeBitmapBillboard:
        case kTrackTypeTextureBillboard: {
            BMPDATA **table = f->trackType == kTrackTypeBitmapBillboard ? c.bitmaps : c.textures;
            const int n =
                f->trackType == kTrackTypeBitmapBillboard ? c.bitmapCount : c.textureCount;
            const BMPDATA *r = table && i >= 0 && i < n ? table[i] : nullptr;
            // Without texParam there is no depth offset to read, so the record counts as missing
            // and Sort3Dobject leaves the billboard out.
            if (!r || !r->texParam) return nullptr;
            *depthOffset = r->texParam->offsets[2];
            return r;
        }
        default:
            return nullptr;
    }
}

}  // namespace

// Converts a stage pixel to view coordinates: vx runs from -1 to 1 rightwards, vy runs upwards and
// is scaled by screen height over width so that both share one unit. With both rectangles 640 by
// 480 at the origin and no flags, (480, 120) gives vx 0.5 and vy 0.5 * 0.75 = 0.375. On failure
// the outputs are not written.
bool CStage::ViewPort2ViewCordXY(STAGEVIEWPORT *list, int index, int x, int y, float *vx,
                                 float *vy) {
    if (!list || index < 0 || index > 3) return false;
    const STAGEVIEWPORT &vp = list[index];
    const RECT &r = vp.stageRect;
    // Right and bottom are exclusive. A point that passes also proves that the rectangle is at
    // least one pixel wide and high, which the divisions by w and h need.
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
    const float w = static_cast<float>(static_cast<int64_t>(r.right) - r.left);
    const float h = static_cast<float>(static_cast<int64_t>(r.bottom) - r.top);
    // Flags 2 and 4 measure from the opposite edge, matching the axis flips that SetViewWorld
    // makes for the same flags.
    const float dx = vp.flags & 2 ? static_cast<float>(static_cast<int64_t>(r.right) - x)
                                  : static_cast<float>(static_cast<int64_t>(x) - r.left);
    const float dy = vp.flags & 4 ? static_cast<float>(static_cast<int64_t>(r.bottom) - y)
                                  : static_cast<float>(static_cast<int64_t>(y) - r.top);
    const RECT &s = vp.screenRect;
    const float sw = static_cast<float>(static_cast<int64_t>(s.right) - s.left);
    const float sh = static_cast<float>(static_cast<int64_t>(s.bottom) - s.top);
    *vx = 2 * dx / w - 1;
    *vy = (1 - 2 * dy / h) * (sw != 0 ? sh / sw : 0);
    return true;
}

// Replaces the stage's current view state with that of one viewport and the current camera. The
// aspect is needed by the projection, and the view and projection by the products at the end, so
// the order matters. A null viewport leaves the previous state in force.
void CStage::SetViewWorld(STAGEVIEWPORT *vp) {
    if (!vp) return;
    viewportFlags = vp->flags;
    const RECT &r = vp->screenRect;
    const float w = static_cast<float>(r.right - r.left);
    const float h = static_cast<float>(r.bottom - r.top);
    viewportWidth = r.right - r.left;
    viewportHeight = r.bottom - r.top;
    // Flag 1 takes the aspect from the whole screen, so the picture's proportions do not follow
    // the viewport's own shape.
    if (viewportFlags & 1)
        aspect = screenHeight != 0
                     ? static_cast<float>(screenWidth) / static_cast<float>(screenHeight)
                     : 0;
    else
        aspect = h != 0 ? w / h : 0;
    // Maps -1 ... 1 to screen pixels. For a 640 by 480 rectangle at the origin, x = 1 gives 320 +
    // 320 = 640, and y = 1 gives -240 + 240 = 0, because pixel rows run downwards.
    MATRIX &v = view.viewportMatrix;
    v = zeroMatrix();
    v.at(0, 0) = w / 2;
    v.at(1, 1) = -h / 2;
    v.at(2, 2) = 1;
    v.at(3, 3) = 1;
    v.at(3, 0) = static_cast<float>(r.left) + w / 2;
    v.at(3, 1) = static_cast<float>(r.top) + h / 2;

    // Counts the mirrored axes; an odd count reverses the winding of faces on the screen.
    mirrorCount = 0;
    MATRIX identity;
    geomIdentityMatrix(identity);
    geomMakeViewMatrix(view.view, cameraMatrix ? *cameraMatrix : identity);
    for (int axis = 0; axis < 2; ++axis) {
        if (!(viewportFlags & (2u << axis))) continue;
        // Negating a whole column, translation included, flips that view coordinate for whatever
        // is transformed. Axis 0 answers to flag 2 and axis 1 to flag 4.
        for (int k = 0; k < 4; ++k) view.view.at(k, axis) = -view.view.at(k, axis);
        ++mirrorCount;
    }

    MATRIX &p = view.projection;
    p = zeroMatrix();
    const float n = camera ? camera->nearValue : 0;
    const float f = camera ? camera->farValue : 1;
    const float depth = f - n;
    // A field of view of 0 selects the parallel projection in the other branch; ClipCheck and Pick
    // use the same convention.
    if (camera && camera->fov != 0) {
        const float t = camera->tanHalfFov;
        p.at(0, 0) = 1 / t;
        // tanHalfFov describes the horizontal half angle; the vertical extent follows from it
        // through the aspect.
        p.at(1, 1) = aspect / t;
        p.at(2, 2) = f / depth;
        p.at(2, 3) = 1;
        // With near 1 and far 101 the depth terms are 1.01 and -1.01: view z 1 gives 0, and view z
        // 101 gives 101, which divided by w = 101 is 1.
        p.at(3, 2) = -n * f / depth;
    } else {
        // The parallel projection takes its zoom from the scaleX of the camera's track. With a
        // width of 640 and a scale of 2, x reaches 1 at view x = 1280. A scale of 0 counts as 1.
        const RENDERSCORE *rs = camera ? camera->renderScore() : nullptr;
        const float s = rs ? rs->scaleX : 0;
        const float k = s != 0 ? 1 / s : 1;
        p.at(0, 0) = k / w;
        p.at(1, 1) = k / h;
        p.at(2, 2) = 1 / depth;
        p.at(3, 2) = -n / depth;
        p.at(3, 3) = 1;
    }
    // View comes first, then projection. The second product leads from view space straight to
    // screen pixels.
    view.viewProjection = MatrixMult(view.view, p);
    projectionViewport = MatrixMult(p, v);
}

// Calls SetViewWorld, so the stage's view state afterwards belongs to this viewport. On success v
// holds x and y in -1 ... 1 and w, which is the view depth in perspective and 1 in the parallel
// projection.
bool CStage::WorldToViewport(STAGEVIEWPORT *vp, _GLVECTOR *v) {
    SetViewWorld(vp);
    const MATRIX &m = view.viewProjection;
    const _GLVECTOR p = VecMultiMatPos(m, *v);
    // The fourth component is worked out by hand because VecMultiMatPos returns only three.
    const float w = v->x * m.at(0, 3) + v->y * m.at(1, 3) + v->z * m.at(2, 3) + m.at(3, 3);
    *v = {0, 0, 0};
    // The negated comparison also turns away a NaN. Depth is tested before dividing, as 0 <= z <
    // w, so a point exactly on the far plane fails.
    if (!(w > 0) || p.z < 0 || p.z >= w) return false;
    const float x = p.x / w, y = p.y / w;
    if (!(x >= -1 && x <= 1 && y >= -1 && y <= 1)) return false;
    *v = {x, y, w};
    return true;
}

// Angles are in radians, and yaw and roll carry an offset of a quarter turn: an identity camera
// matrix gives yaw pi/2, pitch 0 and roll pi/2. Without a camera the angles are 0 and fov is
// kHalfPi.
void CStage::GetWorldViewAngles(float *yaw, float *pitch, float *roll, float *fov) {
    if (!camera || !cameraMatrix) {
        *yaw = *pitch = *roll = 0;
        *fov = kHalfPi;
        return;
    }
    const MATRIX &m = *cameraMatrix;
    const float l = m.at(2, 0) * m.at(2, 0) + m.at(2, 2) * m.at(2, 2);
    *yaw = atan2f(m.at(0, 2), m.at(0, 0)) + kHalfPi;
    *pitch = atan2f(m.at(2, 1), sqrtf(l));
    // l is the squared horizontal length of the forward axis. It is 0 when the camera looks
    // straight up or down, where the division has no meaning and 0 is used.
    const float across = l != 0 ? (m.at(2, 0) * m.at(1, 2) - m.at(2, 2) * m.at(1, 0)) / l : 0;
    *roll = (atan2f(m.at(1, 1), across) - kHalfPi) * cosf(*pitch) + kHalfPi;
    *fov = camera->fov;
}

// Tests a sphere given in the frame's local space against the view volume. It reads transView, so
// CulcTransViewMatrix must have run for this frame and view. Without a camera, or with
// kRenderNoCulling, it returns before writing depth and the caller's value stays.
bool CStage::ClipCheck(CModelFrame *frame, _GLVECTOR centre, float radius, float *depth) {
    if (!camera) return false;
    const RENDERSCORE *rs = frame->renderScore();
    if (rs && (rs->renderFlags & kRenderNoCulling)) return true;
    const _GLVECTOR p = VecMultiMatPos(frame->transView, centre);
    *depth = p.z;
    const _GLVECTOR &s = frame->accumulatedScale;
    // The radius is in model units, so it is scaled along each axis; fabs keeps it positive for a
    // mirroring scale.
    const float rz = std::fabs(radius * s.z);
    const float n = camera->nearValue, f = camera->farValue;
    if (p.z - rz > f) return false;
    const float zmax = p.z + rz;
    if (zmax < n) return false;
    if (camera->fov == 0) return true;
    // The view's half width at the sphere's far side: zmax 100 with tanHalfFov 0.5 gives 50.
    const float e = zmax < f ? zmax * camera->tanHalfFov : f;
    const float rx = std::fabs(radius * s.x);
    // Rejected only when both ends of the sphere's span lie beyond the same side, so a sphere that
    // straddles an edge is kept.
    if ((p.x - rx > e && p.x + rx > e) || (p.x - rx < -e && p.x + rx < -e)) return false;
    const float ey = aspect != 0 ? e / aspect : e;
    const float ry = std::fabs(radius * s.y);
    if ((p.y - ry > ey && p.y + ry > ey) || (p.y - ry < -ey && p.y + ry < -ey)) return false;
    return true;
}

// The table holds pointers to entries that belong to the frames, so those frames must outlive its
// use. Once it is full, further entries are dropped; the callers do not check the answer.
bool CStage::appendSortEntry(FSECTORTBL *entry) {
    if (!sortBuffer.table || sortBuffer.count >= sortBuffer.capacity) return false;
    sortBuffer.table[sortBuffer.count++] = entry;
    return true;
}

// Queues the visible sectors of one model frame. owner is null for a track's own frame and the
// owning frame for a linked one, whose rigid sectors are not culled one by one.
void CStage::SetUpFrameSector(CModelFrame *frame, CModelFrame *owner) {
    MATRIX identity;
    geomIdentityMatrix(identity);
    // Must come first: ClipCheck and the depth of skinned sectors read the transView made here.
    frame->CulcTransViewMatrix(cameraMatrix ? cameraMatrix : &identity, &view.view);
    float depth = 0;
    CModel *model = frame->model;
    if (!model || !frame->renderEntries) return;
    // A plain frame is tested as a whole first, which spares the sector tests when the model is
    // out of view; flagByte records the outcome.
    if (frame->nodeIndex == kNodePlain) {
        if (!ClipCheck(frame, model->centre, model->radius, &depth)) {
            frame->flagByte = 0;
            return;
        }
        frame->flagByte = 1;
    }
    const int n = frame->sectorCount();
    int first = 0, last = n;
    // A frame that stands for one sector offers only the sector numbered by nodeIndex.
    if (frame->singleSectorNode) {
        if (frame->nodeIndex < 0 || frame->nodeIndex >= n) return;
        first = frame->nodeIndex;
        last = first + 1;
    }
    for (int k = first; k < last; ++k) {
        CSector *s = model->sectors ? model->sectors[k] : nullptr;
        FSECTORTBL &e = frame->renderEntries[k];
        // An entry that carries another track number is passed over; Pick applies the same test to
        // a track's own sectors.
        if (!s || s->vertexCount <= 0 || e.track != frame->trackIndex) continue;
        // Bones can carry vertices out of the sector's own sphere, so a skinned sector is not
        // culled by it; its centre only supplies the sort depth.
        if (isSkinned(s)) {
            depth = camera ? VecMultiMatPos(frame->transView, s->centre).z : 0;
        } else if (!owner) {
            if (!ClipCheck(frame, s->centre, s->radius, &depth)) continue;
        }
        e.depth = depth;
        // Rebuilt at each sort from the material and the entry's lasting flag2, so a changed
        // material takes effect at the next sort.
        e.flag1 = (s->material ? s->material->translucent : 0) | e.flag2;
        appendSortEntry(&e);
    }
}

// Orders by falling depth: for 5 and 9 the difference is -4 and the answer 1, which puts 9 first.
// Drawing from far to near lets translucent surfaces blend over what lies behind them. Entries of
// equal depth come in no fixed order, since qsort is not stable.
int CompareRenderSectTbl(const void *a, const void *b) {
    const float d = (*static_cast<FSECTORTBL *const *>(a))->depth -
                    (*static_cast<FSECTORTBL *const *>(b))->depth;
    return d < 0 ? 1 : d > 0 ? -1 : 0;
}

void CStage::Sort3Dobject() {
    sortBuffer.count = 0;
    const int end = trackRangeEnd < renderScoreCount ? trackRangeEnd : renderScoreCount;
    for (int t = trackRangeBegin < 0 ? 0 : trackRangeBegin; t < end && renderScores; ++t) {
        const RENDERSCORE *rs = renderScores[t];
        if (!rs) continue;
        if (rs->renderFlags & kRenderCollapsed) {
            // A collapsed track hides its followers as well: at t = 4 with skipFollowing 3, the
            // loop's own step then leads to 8.
            if (rs->skipFollowing > 0) t += rs->skipFollowing;
            continue;
        }
        CFrame *frame = frameAt(t);
        if (!frame || !frame->visible) continue;
        if (CBillBoardFrame *b = asBillboardFrame(frame)) {
            b->viewMatrix = MatrixMult(b->worldMatrix, view.view);
            float offset;
            if (!billboardData(this, b, &offset)) continue;
            // The offset shifts only the sorting key; the billboard's matrix keeps its place.
            b->entry.depth = b->viewMatrix.at(3, 2) + offset;
            appendSortEntry(&b->entry);
        } else if (CParticleFrame *p = asParticleFrame(frame)) {
            p->viewMatrix = MatrixMult(p->worldMatrix, view.view);
            p->entry.depth = p->viewMatrix.at(3, 2);
            appendSortEntry(&p->entry);
        } else if (CProceduralFrame3D *g = asProcedural3D(frame)) {
            g->viewMatrix = MatrixMult(g->worldMatrix, view.view);
            g->entry.depth = g->viewMatrix.at(3, 2);
            appendSortEntry(&g->entry);
        } else if (CModelFrame *m = asModelFrame(frame)) {
            SetUpFrameSector(m, nullptr);
            for (int k = 0; k < m->linkedFrameCount && m->linkedFrames; ++k) {
                if (m->linkedFrames[k]) SetUpFrameSector(m->linkedFrames[k], m);
            }
        }
    }
    if (sortBuffer.count > 1)
        qsort(sortBuffer.table, static_cast<size_t>(sortBuffer.count), sizeof(FSECTORTBL *),
              CompareRenderSectTbl);
}

// Finds the nearest object under a view coordinate and returns 1 if there is one. The winner is
// kept as a squared distance in best, which each later candidate must beat, so track order only
// decides ties. With no camera the outputs stay at -1.
int CStage::Pick(float vx, float vy, int *track, int *sector, int *, int vpIndex) {
    *track = -1;
    *sector = -1;
    pickedProcedural = -1;
    pickedTrack = -1;
    if (!camera || !cameraMatrix) return 0;
    const float nearSq = camera->nearValue * camera->nearValue;
    const MATRIX &cm = *cameraMatrix;
    const _GLVECTOR X = Normalize(row(cm, 0)), Y = Normalize(row(cm, 1)), Z = Normalize(row(cm, 2));
    const _GLVECTOR P = row(cm, 3);
    float best = kFloatMax;
    const float t = camera->tanHalfFov;
    const float ax = t * vx, ay = t * vy;
    // The world direction through the picked point. Both axes use the same tangent because vy is
    // already scaled by height over width.
    const _GLVECTOR D = Normalize(X * ax + Y * ay + Z);
    const float lenSq = ax * ax + ay * ay + 1;
    const float w = static_cast<float>(viewportWidth), h = static_cast<float>(viewportHeight);
    _GLVECTOR O = P;
    if (camera->fov == 0) O = {w * vx * cm.at(2, 2), h * vy * aspect * cm.at(2, 2), P.z};
    // Undoes that scaling, since a billboard's cached rectangle is compared in -1 ... 1
    // vertically: vy 0.375 in a 640 by 480 viewport becomes 0.5.
    const float yb = h != 0 ? vy * w / h : 0;
    const int v = vpIndex < 0 ? 0 : vpIndex > 3 ? 3 : vpIndex;
    MATRIX identity;
    geomIdentityMatrix(identity);

    for (int i = 0; i < renderScoreCount && renderScores; ++i) {
        CFrame *frame = frameAt(i);
        if (!frame || !frame->visible) continue;
        if (CBillBoardFrame *b = asBillboardFrame(frame)) {
            if (!renderState.word[kRsBillboardsPickable]) continue;
            const BillboardCache &c = b->cache[v];
            if (c.x0 <= vx && vx <= c.x1 && c.y1 <= yb && yb <= c.y0) {
                // Turns a depth into a squared distance along the ray, comparable with the model
                // hits. With depth 10, ax 0.75 and ay 0, lenSq is 1.5625 and d is 156.25, the
                // square of 12.5.
                const float d = c.negW * c.negW * lenSq;
                if (d < best) {
                    best = d;
                    *track = b->trackIndex;
                }
            }
        } else if (CModelFrame *m = asModelFrame(frame)) {
            if (!IsPickUpCheckOn(i) || !m->model) continue;
            const RENDERSCORE *rs = m->renderScore();
            const bool viewSpace = rs && (rs->trackWord & kBillboardModeMask) == kBillboardScreen;
            // A screen-mode model is tested in view space, where the ray starts at the origin and
            // vertices are brought over by transView. For other models the ray is moved into local
            // space once, which spares transforming the vertices.
            _GLVECTOR ro{0, 0, 0}, rd{ax, ay, 1};
            if (viewSpace) {
                // With several viewports, transView may still hold the result for another one.
                if (enabledViewportCount > 1) m->CulcTransViewMatrix(cameraMatrix, &view.view);
            } else {
                m->GetWorldToLocal(O, &ro, D, &rd, true);
            }
            MATRIX *mm = viewSpace ? &m->transView : nullptr;
            for (int s = 0; s < m->sectorCount(); ++s) {
                const CSector *sec = m->model->sectors ? m->model->sectors[s] : nullptr;
                if (!sec || sec->vertexCount <= 0 || !m->renderEntries ||
                    m->renderEntries[s].track != m->trackIndex)
                    continue;
                SectorPick(m, s, viewSpace, mm, &best, nearSq, O, D, ro, rd, track, sector, -1);
            }
            // Linked frames are tested with the owner's ray and pass their own cast index, which
            // ends up in pickedModelCast; the track's own sectors pass -1.
            if (m->model->linkFlags & kModelLinkByName) {
                for (int k = 0; k < m->linkedFrameCount && m->linkedFrames; ++k) {
                    CModelFrame *l = m->linkedFrames[k];
                    if (!l || !l->model) continue;
                    for (int s = 0; s < l->sectorCount(); ++s)
                        SectorPick(l, s, viewSpace, mm, &best, nearSq, O, D, ro, rd, track, sector,
                                   l->castIndex);
                }
            }
        } else if (CProceduralFrame3D *g = asProcedural3D(frame)) {
            if (g->castIndex >= 0 && g->binding)
                Pick3DProcedural(g->binding, this, g->trackIndex, &best, nearSq, O, D, track,
                                 sector);
        }
    }
    return *track >= 0;
}

// Tests the faces of one sector and records a hit that beats best. ro and rd are the ray in the
// space the vertices are tested in, origin and direction the same ray in world space. Missing or
// inconsistent data ends the call without a hit.
void CStage::SectorPick(CModelFrame *frame, int s, bool viewSpace, MATRIX *m, float *best,
                        float nearSq, _GLVECTOR origin, _GLVECTOR direction, _GLVECTOR ro,
                        _GLVECTOR rd, int *track, int *sector, int cast) {
    CModel *model = frame->model;
    if (!model || s < 0 || s >= model->sectorCount || !model->sectors) return;
    CSector *sec = model->sectors[s];
    if (!sec || !sec->positions || !sec->indices || sec->vertexCount <= 0) return;
    const bool strip = sec->record && (sec->record->stripFlags & 1);
    const int corners = model->quadMode ? 4 : 3;
    // For a strip, faceCount counts indices: 10 of them make 8 triangles. For a list it counts
    // faces, so 8 quads use 32 indices.
    const int faces = strip ? sec->faceCount - 2 : sec->faceCount;
    if (faces <= 0) return;
    // Every index the faces use must lie in the index list and below the number of vertices the
    // sector holds: a flat-shaded sector's faces end on copies past its own vertices, which its
    // position array holds too. A skinned sector has no copies (its bent positions are only its
    // own vertices).
    const int64_t used =
        strip ? static_cast<int64_t>(faces) + 2 : static_cast<int64_t>(faces) * corners;
    if (used > sec->indexCount) return;
    const int held = !isSkinned(sec) && sec->totalVertexCount > sec->vertexCount
                         ? sec->totalVertexCount
                         : sec->vertexCount;
    for (int64_t k = 0; k < used; ++k)
        if (sec->indices[k] >= held) return;

    const float *positions = sec->positions;
    const float *normals = sec->faceNormals;
    std::unique_ptr<float[]> bent, bentNormals;
    if (isSkinned(sec)) {
        // Skinned sectors are picked only when the render state asks for it, since the vertices
        // are bent anew for each pick.
        if (!renderState.word[kRsBoneSectorsPickable] || frame->nodeLinked) return;
        bent.reset(new (std::nothrow) float[static_cast<size_t>(sec->vertexCount) * 3]);
        if (!bent) return;
        // Two spare slots, because strip normals are stored from slot 2 on.
        bentNormals.reset(new (std::nothrow) float[static_cast<size_t>(faces + 2) * 3]());
        if (!bentNormals) return;
        const int influences =
            sec->influenceCount < kSectorInfluences ? sec->influenceCount : kSectorInfluences;
        MATRIX bones[kSectorInfluences];
        for (int j = 0; j < influences; ++j) {
            const int b = sec->bones[j];
            CFrame *bf = b >= 0 && frame->boneFrames && b < frame->sectorCount()
                             ? frame->boneFrames[b]
                             : nullptr;
            // A bone without a frame falls back to the model's own world matrix, so its vertices
            // stay with the model.
            bones[j] = bf ? skinMatrixOf(bf) : frame->worldMatrix;
        }
        for (int v = 0; v < sec->vertexCount; ++v) {
            // The weighted sum of the bone matrices. Weights lie vertex by vertex: with 2
            // influences, influence 1 of vertex 3 is weight 7.
            MATRIX blend{};
            for (int j = 0; j < influences; ++j)
                blend = MatrixAdd(
                    blend,
                    MatrixMultF(bones[j], sec->weights[static_cast<size_t>(v) * influences + j]));
            const _GLVECTOR p = VecMultiMatPos(
                blend, {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]});
            bent[3 * v] = p.x;
            bent[3 * v + 1] = p.y;
            bent[3 * v + 2] = p.z;
        }
        positions = bent.get();
        // The bent positions are already in world space, so the world ray replaces the local one
        // and the view-space path is switched off.
        ro = origin;
        rd = direction;
        viewSpace = false;
    }
    auto point = [&](int idx) {
        const float *q = positions + 3 * idx;
        const _GLVECTOR p{q[0], q[1], q[2]};
        return viewSpace && m ? VecMultiMatPos(*m, p) : p;
    };
    if (bent) {
        for (int f = 0; f < faces; ++f) {
            const uint16_t *c = strip ? sec->indices + f : sec->indices + f * corners;
            const _GLVECTOR p0 = point(c[0]), p1 = point(c[1]), p2 = point(c[2]);
            // Every second triangle of a strip winds the other way; swapping the corners keeps the
            // normals on one side.
            const _GLVECTOR nv = strip && (f & 1) ? GetNormal(p2, p1, p0) : GetNormal(p1, p2, p0);
            float *out = bentNormals.get() + 3 * (strip ? f + 2 : f);
            out[0] = nv.x;
            out[1] = nv.y;
            out[2] = nv.z;
        }
        normals = bentNormals.get();
    }
    if (!normals) return;
    for (int f = 0; f < faces; ++f) {
        const uint16_t *c = strip ? sec->indices + f : sec->indices + f * corners;
        // Strips repeat indices to join separate pieces; such triangles have no area to hit.
        if (strip && (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])) continue;
        const float *nf = normals + 3 * (strip ? f + 2 : f);
        _GLVECTOR normal{nf[0], nf[1], nf[2]};
        if (viewSpace && m) normal = VecMultiMat(*m, normal);
        const _GLVECTOR p0 = point(c[0]), p1 = point(c[1]), p2 = point(c[2]);
        _GLVECTOR hit{};
        float dist = 0;
        int found = geomPick(p0, p1, p2, normal, &hit, &dist, rd, ro);
        // A quad is tried as two triangles that share the diagonal from corner 0 to corner 2, the
        // second only if the first was missed.
        if (!found && corners == 4 && !strip)
            found = geomPick(p0, p2, point(c[3]), normal, &hit, &dist, rd, ro);
        if (!found) continue;
        // Brings the hit to an offset from the ray's origin in unscaled units. A view-space hit
        // already is one, a bent hit is in world space, and a local hit must go through the
        // frame's matrix first, or the model's scale would distort the comparison.
        const _GLVECTOR d = viewSpace || bent
                                ? (bent ? hit - origin : hit)
                                : VecMultiMatPos(*frame->GetOwnMatrix(), hit) - origin;
        const float q = DotProduct(d, d);
        // Hits within the near distance do not count, and an equal distance keeps the earlier hit.
        if (nearSq < q && q < *best) {
            *best = q;
            *track = frame->trackIndex;
            *sector = s;
            pickedSector = s;
            pickedTrack = frame->trackIndex;
            pickedModelCast = cast;
        }
    }
}
