// GL drawing of the 3D part of a view: the sorted render entries (opaque nearest first, then
// translucent farthest first), model sectors with their layers, culling, draw distance and
// skinning, motion-blur ghosts, camera-facing quads with their reflections, the ambient light
// and the hardware lights. Without GL_OES_matrix_palette (the software renderer lacks it) a
// skinned sector is blended on the CPU into scratch arrays and drawn under an identity
// model-view matrix, so it looks the same as with the palette.
#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "content/base/render_score.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_model.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage_neighbours.h"

namespace {

// Feeds sorted sector entries to GL and draws sectors, ghosts and quads with the view that
// RenderViewInit prepared. Render3DMain switches off spare lights, sorts, then walks the table
// once per group, stopping when a draw leaves a value in drawAbortCode. DrawSector sets cull,
// distance, bone and array state, draws one or two layers, and undoes the temporary parts so the
// next sector starts from known state. DoMotionBlur sets no vertex arrays of its own and so
// depends on those already set. DrawBillboard projects its quad itself and needs no model-view
// matrix.
constexpr int kRenderAbortLine = 896;
constexpr const char *kRenderAbortFile = "GLXRender3D";
// Turns the radians of a spot cone into the degrees that GL_SPOT_CUTOFF takes.
constexpr float kRadToDeg = 57.295788f;

// Scratch arrays of the CPU skinning, reused from sector to sector.
std::vector<float> g_skinPositions;
// GL client arrays point straight into this vector and g_skinPositions and are read at draw time,
// so neither may be resized between setting the pointers and the last draw of the sector.
std::vector<float> g_skinNormals;

// The GL model-view matrix of a frame (a model frame's own, else its world matrix under the
// view, which is what a plain frame's model-view would be).
MATRIX modelViewOf(CFrame *f, const MATRIX &glView) {
    // A plain frame's matrix is its world matrix first and the view second, because vectors are
    // rows multiplied from the left here.
    if (CModelFrame *m = asModelFrame(f)) return m->glModelView;
    return MatrixMult(f->worldMatrix, glView);
}

// Blends the sector's vertices (and normals) by its bone palette into the scratch arrays.
bool skinOnCpu(const CSectorGL *s, const MATRIX *palette, int paletteSize) {
    const int units = s->vertexUnits;
    // False means nothing was blended, and DrawSector then draws the sector's unblended arrays
    // under the frame's own model-view matrix.
    if (units <= 0 || !s->boneIndices || !s->weights) return false;
    const size_t n = static_cast<size_t>(s->vertexCount) * 3;
    // Three floats per vertex, all reset to zero, because assign also clears what the last sector
    // left behind.
    g_skinPositions.assign(n, 0);
    g_skinNormals.assign(n, 0);
    for (int v = 0; v < s->vertexCount; ++v) {
        const _GLVECTOR p{s->positions[3 * v], s->positions[3 * v + 1], s->positions[3 * v + 2]};
        // A sector without normals blends zero vectors. The caller then passes no normal pointer,
        // so these values are not used.
        const _GLVECTOR nv =
            s->normals ? _GLVECTOR{s->normals[3 * v], s->normals[3 * v + 1], s->normals[3 * v + 2]}
                       : _GLVECTOR{0, 0, 0};
        _GLVECTOR op{0, 0, 0}, on{0, 0, 0};
        for (int j = 0; j < units; ++j) {
            // Weights and bone indices are stored vertex by vertex: with 2 units, vertex 3 owns
            // entries 6 and 7.
            const float w = s->weights[static_cast<size_t>(v) * units + j];
            const int b = s->boneIndices[static_cast<size_t>(v) * units + j];
            // The index counts slots of the sector's own palette, not bones of the model, so it is
            // checked against paletteSize before the matrix is read.
            if (w == 0 || b >= paletteSize) continue;
            op = op + VecMultiMatPos(palette[b], p) * w;
            // The weighted sum can be shorter than unit length. RenderViewInit enables
            // GL_NORMALIZE together with lighting, which rescales it.
            on = on + VecMultiMat(palette[b], nv) * w;
        }
        g_skinPositions[3 * v] = op.x, g_skinPositions[3 * v + 1] = op.y,
                            g_skinPositions[3 * v + 2] = op.z;
        g_skinNormals[3 * v] = on.x, g_skinNormals[3 * v + 1] = on.y,
                          g_skinNormals[3 * v + 2] = on.z;
    }
    // The palette holds model-view matrices, so the results are already in eye space and must not
    // be transformed by a model-view matrix again.
    return true;
}

using CurrentPaletteFn = void (*)(GLuint);
using PointerFn = void (*)(GLint, GLenum, GLsizei, const void *);

}  // namespace

// Projects the translation row of a through p, touching just the entries a plain projection uses,
// and returns z and w with their signs reversed. With p.at(2, 3) = 1 and a depth of 10, out[3] is
// -10, which is why DrawBillboard divides by -w.
void MatrixSubMult(const MATRIX &a, const MATRIX &p, float *out) {
    out[0] = p.at(0, 0) * a.at(3, 0);
    out[1] = p.at(1, 1) * a.at(3, 1);
    out[2] = -p.at(2, 2) * a.at(3, 2) - p.at(3, 2) * a.at(3, 3);
    out[3] = -p.at(2, 3) * a.at(3, 2);
}

int CStageGL::Render3DMain(int firstFree) {
    // Lights from firstFree upward are turned off, or they would keep shining with the settings of
    // an earlier view. A negative firstFree turns off the whole range.
    for (int i = firstFree < 0 ? 0 : firstFree; i < maxLights; ++i) glDisable(GL_LIGHT0 + i);
    Sort3Dobject();
    glAlphaFunc(GL_GREATER, 0);
    drawAbortCode = 0;
    FSECTORTBL **table = sortBuffer.table;
    const int n = table ? sortBuffer.count : 0;
    bool first = true;
    // Both groups share one table sorted farthest first. With 4 entries the opaque walk visits 3,
    // 2, 1, 0, so near surfaces fill the depth buffer early and hide what lies behind them.
    for (int k = n - 1; k >= 0; --k) {
        if (table[k]->flag1) continue;
        // The code left by the previous entry is tested before the next one is drawn, so a failed
        // draw ends the walk with result 0.
        if (!first && drawAbortCode) return 0;
        first = false;
        Render3DSector(table[k]);
    }
    // Catches a failure in the last opaque entry, which the test inside the loop can't see.
    if (drawAbortCode) return 0;
    first = true;
    // Translucent entries run from 0 upward, farthest first, because blending needs the surfaces
    // behind to be in the colour buffer already.
    for (int k = 0; k < n; ++k) {
        if (!table[k]->flag1) continue;
        if (!first && drawAbortCode) return 0;
        first = false;
        Render3DSector(table[k]);
    }
    return drawAbortCode ? 0 : 1;
}

void CStageGL::SetAmbientLight() {
    for (int c = 0; c < 3; ++c) {
        // The member itself is overwritten. With lighting on, 0.4 stays 0.4 and 1.5 becomes 1;
        // with lighting off each channel becomes 1 and stays so until ambient is assigned again.
        if (!renderState.word[kRsLighting] || ambient[c] >= 1) ambient[c] = 1;
    }
    ambient[3] = 1;
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
}

// Claims the next free GL light for this frame and sends its parameters. The counter behind next
// is shared by the lights of a view, so each one that succeeds gets its own index.
void CLightFrame::SetLightParam(int *next) {
    glLight = -1;
    // A light that is off or finds no free index returns before the counter moves. It keeps
    // glLight at -1, which SetLightFlip takes as nothing to switch.
    if (!on || !stage || *next >= stage->maxLights) return;
    const int i = (*next)++;
    // Direction and position from the frame's world matrix: its z axis and its translation.
    const MATRIX &w = worldMatrix;
    const _GLVECTOR dir = Normalize({w.at(2, 0), w.at(2, 1), w.at(2, 2)});
    direction[0] = dir.x, direction[1] = dir.y, direction[2] = dir.z;
    position[0] = w.at(3, 0), position[1] = w.at(3, 1), position[2] = w.at(3, 2), position[3] = 1;
    float pos[4] = {position[0], position[1], position[2], position[3]};
    float att[3] = {1, 0, 0};
    float cutoff = 180, exponent = 0;
    const bool physical = stage->options && (stage->options->flags & kStageOptionPhysicalLight);
    switch (lightType) {
        case kLightDirectional:
            // With w = 0 GL reads the position as a direction towards the light, the opposite of
            // where the light shines, hence the minus signs.
            pos[0] = -dir.x, pos[1] = -dir.y, pos[2] = -dir.z, pos[3] = 0;
            break;
        case kLightPoint:
        case kLightSpot:
            // Physical lights scale the falloff by range: at a distance equal to range the linear
            // and quadratic terms come to exactly attenuation[1] and attenuation[2]. A range of 0
            // takes the other branch, which avoids the division.
            if (physical && range != 0) {
                // The small addend keeps the divisor above zero at distance 0 when attenuation[0]
                // is 0.
                att[0] = attenuation[0] + 0.000001f;
                att[1] = attenuation[1] / range;
                att[2] = attenuation[2] / (range * range);
            } else {
                // Fixed scales replace the range here. With attenuation 0, 1, 1 and a distance of
                // 1000, the divisor is 0.1 + 4 = 4.1.
                att[0] = attenuation[0];
                att[1] = attenuation[1] * 0.0001f;
                att[2] = attenuation[2] * 0.000004f;
            }
            if (lightType == kLightSpot) {
                // The wider the outer cone is against the inner one, the faster the light fades
                // from its axis: outer 1.0 and inner 0.5 give (2.02 - 1) * 20 = 20.4. An inner
                // cone of 0 would divide by zero, so it takes 128, the largest exponent GL
                // accepts.
                exponent = innerCone != 0 ? ((outerCone + 0.01f) / innerCone - 1) * 20 : 128;
                exponent = std::min(128.0f, exponent);
                // outerCone is the full angle in radians while GL wants half of it in degrees: 1.0
                // becomes about 28.6. Other light types keep 180, GL's value for no cone.
                cutoff = outerCone * 0.5f * kRadToDeg;
            }
            break;
        default:  // other kinds: no attenuation
            break;
    }
    glLight = GL_LIGHT0 + i;
    const GLenum l = static_cast<GLenum>(glLight);
    glEnable(l);
    glLightf(l, GL_SPOT_EXPONENT, exponent);
    glLightf(l, GL_SPOT_CUTOFF, cutoff);
    // GL transforms the direction and position by the model-view matrix current at the call. Both
    // are in world space, so the view matrix must be loaded at this point, as RenderViewInit
    // leaves it.
    glLightfv(l, GL_SPOT_DIRECTION, direction);
    glLightfv(l, GL_POSITION, pos);
    glLightf(l, GL_CONSTANT_ATTENUATION, att[0]);
    glLightf(l, GL_LINEAR_ATTENUATION, att[1]);
    glLightf(l, GL_QUADRATIC_ATTENUATION, att[2]);
    glLightfv(l, GL_DIFFUSE, colour);
    glLightfv(l, GL_SPECULAR, colour);
}

void CLightFrame::SetLightFlip() {
    // Switches a light that already owns an index, without claiming a new one or sending its
    // parameters again.
    if (glLight < 0) return;
    if (on)
        glEnable(static_cast<GLenum>(glLight));
    else
        glDisable(static_cast<GLenum>(glLight));
}

// Draws one sector in one of two passes. A single-sided sector skips the back pass. A double-sided
// one usually draws both faces at once in the front pass with culling off, but with fog and no
// texture it keeps culling on and uses the back pass for its other faces.
void CStageGL::DrawSector(CModelFrame *frame, CSector *base, CTexture *tex0, CTexture *tex1,
                          bool backPass) {
    auto *sector = static_cast<CSectorGL *>(base);
    if (!frame || !sector || !sector->positions) return;
    if (!sector->doubleSided && backPass) return;
    auto *material = static_cast<CMaterialGL *>(sector->material);
    if (!material) return;
    material->RenderStatePath0(tex0, &renderState, this);

    // Each mirror reverses the winding seen on screen, so an odd count swaps the front face: 1
    // gives GL_CCW, 2 gives GL_CW again.
    const GLenum normalFront = (mirrorCount & 1) ? GL_CCW : GL_CW;
    const GLenum otherFront = normalFront == GL_CW ? GL_CCW : GL_CW;
    bool twoSidedState = false;
    // The texture state is asked of GL itself, so this test has to stay after the material's
    // RenderStatePath0 call.
    if (!sector->doubleSided || (!glIsEnabled(GL_TEXTURE_2D) && fogSector)) {
        glEnable(GL_CULL_FACE);
        glFrontFace(backPass ? otherFront : normalFront);
    } else {
        if (backPass) return;
        glDisable(GL_CULL_FACE);
        // Lets GL light the back faces with reversed normals, since one pass covers both sides.
        // The end of the method turns it off again.
        glLightModelx(GL_LIGHT_MODEL_TWO_SIDE, 1);
        glFrontFace(normalFront);
        twoSidedState = true;
    }
    CModel *model = sector->model;
    glShadeModel(model && model->flatShaded ? GL_FLAT : GL_SMOOTH);
    if (renderState.word[kRsLighting])
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
    if (fogSector)
        glEnable(GL_FOG);
    else
        glDisable(GL_FOG);
    for (int layer = 0; layer < sector->layerCount && layer < 3; ++layer) {
        const int32_t t = sector->wraps[layer].type;
        // These two wrap types are flagged dirty at each draw, before WrapApply gets the layer
        // with the current frame and camera matrices. Other types keep the flag they have.
        if (t == 3 || t == 4) sector->wrapDirty[layer] = 1;
        sector->WrapApply(layer, frame->GetOwnMatrix(), &frame->transView, cameraMatrix);
    }

    // Draw distance: beyond the far plane with a factor above 1, clipped before it below 1.
    const SECTDATA *rec = sector->record;
    // The model's distance wins when the record asks for it and the model has data, then the
    // record's own. Without a record the factor is 1, which takes neither branch below.
    const float f = rec && rec->useModelDistance && model && model->data ? model->data->drawDistance
                    : rec                                                ? rec->drawDistance
                                                                         : 1;
    const bool perspective = camera && camera->fov != 0;
    bool projectionChanged = false, clipOn = false;
    if (f > 1 && perspective) {
        // Pushes the far plane out for this sector: near 1, far 1000 and f = 2 give far2 = 2000
        // and an entry of -2000/1999. Both replaced entries carry the sign RenderViewInit gives
        // them for GL.
        const float far2 = f * camera->farValue;
        MATRIX p = view.projection;
        p.at(2, 2) = -far2 / (far2 - camera->nearValue);
        p.at(2, 3) = -1;
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(p.m);
        projectionChanged = true;
    } else if (f < 1 && camera && cameraMatrix) {
        const MATRIX &c = *cameraMatrix;
        const _GLVECTOR nrm = Normalize({c.at(2, 0), c.at(2, 1), c.at(2, 2)});
        // Plane offset along the camera's z axis. A camera at z = 100 looking along +z with f =
        // 0.5 and a far value of 1000 gives 600, so geometry more than 500 in front of it is cut.
        const float d =
            DotProduct(nrm, {c.at(3, 0), c.at(3, 1), c.at(3, 2)}) + f * camera->farValue;
        glMatrixMode(GL_MODELVIEW);
        // glClipPlanef converts the plane to eye space with the current model-view matrix, so the
        // view must be loaded first. The frame's matrix loaded later does not move the plane.
        glLoadMatrixf(glView.m);
        // Column 2 of glView is the camera's z axis negated, so the plane keeps points whose
        // distance along that axis is at most d.
        const GLfloat plane[4] = {glView.at(0, 2), glView.at(1, 2), glView.at(2, 2), d};
        glClipPlanef(GL_CLIP_PLANE0, plane);
        glEnable(GL_CLIP_PLANE0);
        clipOn = true;
    }

    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(frame->glModelView.m);
    const float *positions = sector->positions;
    const float *normals = sector->normals;
    bool palette = false;
    const bool skinned = sector->influenceCount > 0 && sector->weights && sector->vertexUnits > 0;
    if (skinned) {
        const int bones = sector->influenceCount;
        MATRIX matrices[kSectorInfluences];
        for (int j = 0; j < bones && j < kSectorInfluences; ++j) {
            // Maps the sector's palette slot j to a bone of the model. An index out of range or an
            // empty bone falls back to fallbackBone, then to the frame itself, so that each filled
            // slot has a usable matrix.
            const int b = sector->bones[j];
            CFrame *bf = b >= 0 && frame->boneFrames && b < frame->sectorCount()
                             ? frame->boneFrames[b]
                             : nullptr;
            CFrame *use = bf ? bf : frame->fallbackBone ? frame->fallbackBone : frame;
            matrices[j] = modelViewOf(use, glView);
        }
        auto current =
            paletteExtension
                ? reinterpret_cast<CurrentPaletteFn>(eglGetProcAddress("glCurrentPaletteMatrixOES"))
                : nullptr;
        auto weightPtr = paletteExtension
                             ? reinterpret_cast<PointerFn>(eglGetProcAddress("glWeightPointerOES"))
                             : nullptr;
        auto indexPtr =
            paletteExtension
                ? reinterpret_cast<PointerFn>(eglGetProcAddress("glMatrixIndexPointerOES"))
                : nullptr;
        // All three entry points are required. If one is missing the CPU path below takes over.
        if (current && weightPtr && indexPtr) {
            glEnable(GL_MATRIX_PALETTE_OES);
            glMatrixMode(GL_MATRIX_PALETTE_OES);
            for (int j = 0; j < bones && j < kSectorInfluences; ++j) {
                // Selects the slot that the following glLoadMatrixf fills. The slots take full
                // model-view matrices, because GL uses them in place of the model-view matrix.
                current(static_cast<GLuint>(j));
                glLoadMatrixf(matrices[j].m);
            }
            glEnableClientState(GL_WEIGHT_ARRAY_OES);
            glEnableClientState(GL_MATRIX_INDEX_ARRAY_OES);
            weightPtr(sector->vertexUnits, GL_FLOAT, 0, sector->weights);
            indexPtr(sector->vertexUnits, GL_UNSIGNED_BYTE, 0, sector->boneIndices);
            palette = true;
        } else if (skinOnCpu(sector, matrices, std::min(bones, kSectorInfluences))) {
            positions = g_skinPositions.data();
            normals = sector->normals ? g_skinNormals.data() : nullptr;
            // Replaces the frame's matrix loaded above, which would otherwise transform the
            // eye-space positions a second time.
            MATRIX identity;
            geomIdentityMatrix(identity);
            glLoadMatrixf(identity.m);
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    if (normals) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, 0, normals);
    } else {
        // An array left enabled by an earlier sector would make GL read normals through a stale
        // pointer.
        glDisableClientState(GL_NORMAL_ARRAY);
    }
    const bool colours =
        sector->colors && material->record && (material->record->materialFlags & 1);
    if (colours) {
        // Lighting goes off so that the vertex colours reach the screen unlit. The next DrawSector
        // sets lighting again from the render state.
        glDisable(GL_LIGHTING);
        glEnable(GL_COLOR_MATERIAL);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, sector->colors);
    }
    if (sector->uv[0]) {
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, sector->uv[0]);
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    DrawElements(sector);
    // The text goes over the same geometry with the arrays still set, so it must be drawn before
    // the coordinates change to the second layer.
    RenderTextTexture(0, sector, tex0);
    // The second layer repeats the geometry with new material state and coordinates; positions and
    // normals stay as they are.
    if (sector->layerCount > 1 && sector->uv[1]) {
        material->RenderStatePath1(tex1, &renderState, this);
        glTexCoordPointer(2, GL_FLOAT, 0, sector->uv[1]);
        DrawElements(sector);
        RenderTextTexture(1, sector, tex1);
    }
    if (colours) {
        glDisable(GL_COLOR_MATERIAL);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    if (palette) {
        glDisable(GL_MATRIX_PALETTE_OES);
        glDisableClientState(GL_WEIGHT_ARRAY_OES);
        glDisableClientState(GL_MATRIX_INDEX_ARRAY_OES);
        // The matrix mode is still the palette's, and a later glLoadMatrixf would otherwise
        // overwrite a palette slot.
        glMatrixMode(GL_MODELVIEW);
    }
    if (projectionChanged) {
        // Rebuilds the view's projection with the same two sign changes as RenderViewInit, so the
        // longer draw distance ends with this sector.
        MATRIX p = view.projection;
        p.at(2, 2) = -p.at(2, 2);
        p.at(2, 3) = -p.at(2, 3);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(p.m);
        glMatrixMode(GL_MODELVIEW);
    }
    if (clipOn) glDisable(GL_CLIP_PLANE0);
    // GL keeps an error until it is asked, so this may also report one raised before this sector.
    // The handler's return value becomes the abort code, and a handler returning 0 lets
    // Render3DMain go on.
    if (glGetError() != GL_NO_ERROR)
        drawAbortCode =
            ErrorOut ? ErrorOut(ERR_RENDER, kRenderAbortLine, kRenderAbortFile) : ERR_RENDER;
    if (twoSidedState) {
        glEnable(GL_CULL_FACE);
        glLightModelx(GL_LIGHT_MODEL_TWO_SIDE, 0);
    }
}

void CStageGL::DoMotionBlur(CModelFrame *frame, CSector *base) {
    auto *sector = static_cast<CSectorGL *>(base);
    if (!frame || !sector || !sector->material || !frame->blurHistory) return;
    const int n = frame->blurWords[0];
    if (n <= 0) return;
    COLORVALUE c = sector->material->diffuse;
    float a = c.a * frame->blurFloat;
    // Dividing by n + 1 keeps the last ghost visible: 3 ghosts from alpha 0.8 step by 0.2 and are
    // drawn at 0.6, 0.4 and 0.2.
    const float step = a / static_cast<float>(n + 1);
    if (sector->doubleSided) {
        glDisable(GL_CULL_FACE);
        glLightModelx(GL_LIGHT_MODEL_TWO_SIDE, 1);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Strict comparison rejects fragments at the same depth as what is already drawn. With depth
    // writes off, ghosts don't hide each other or later draws.
    glDepthFunc(GL_LESS);
    glDepthMask(GL_FALSE);
    glMatrixMode(GL_MODELVIEW);
    // Starts one slot before blurWords[1] in a ring of n. Adding n handles C++'s negative
    // remainder: index 0 with n = 4 gives (-1 + 4) % 4 = 3.
    int k = ((frame->blurWords[1] - 1) % n + n) % n;
    for (int g = 0; g < n; ++g) {
        a -= step;
        const GLfloat colour[4] = {c.r, c.g, c.b, a};
        // Lit drawing takes its colour from the material, unlit drawing from the current colour,
        // so the fading alpha goes to whichever applies.
        if (renderState.word[kRsLighting])
            glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, colour);
        else
            glColor4f(c.r, c.g, c.b, a);
        glLoadMatrixf(frame->blurHistory[k].m);
        k = k == 0 ? n - 1 : k - 1;
        DrawElements(sector);
    }
    glDepthFunc(GL_LEQUAL);
    if (sector->doubleSided) {
        glEnable(GL_CULL_FACE);
        glLightModelx(GL_LIGHT_MODEL_TWO_SIDE, 0);
    }
}

void CStageGL::DrawBillboard(CBillBoardFrame *frame, CBitmapCast *texture, BMPTEXPARAM *data) {
    if (!frame || !texture || !data || currentViewport < 0 || currentViewport >= kStageViewports)
        return;
    BillboardCache &cache = frame->cache[currentViewport];
    // Cleared before the depth test, so a quad rejected below leaves 0 here instead of the value
    // of its last draw.
    cache.negW = 0;
    glFrontFace(GL_CW);
    glShadeModel(GL_FLAT);
    if (fogOn)
        glEnable(GL_FOG);
    else
        glDisable(GL_FOG);
    float clip[4];
    MatrixSubMult(frame->viewMatrix, view.projection, clip);
    const float cx = clip[0], cy = clip[1], cz = clip[2], cw = clip[3];
    const bool perspective = camera && camera->fov != 0;
    // clip[3] holds the negated w, so -1 / cw is the perspective divide: cw = -10 gives 0.1.
    // Without perspective there is no divide, and a zero w gives 0 rather than an infinite scale.
    const float s = perspective ? (cw != 0 ? -1 / cw : 0) : 1;
    float depth = s * (data->offsets[2] - cz);
    if (depth < 0 || (depth > 1 && perspective)) return;
    // The forced depths, almost nearest and almost farthest, come after the range test, so a quad
    // out of range is still dropped.
    if (data->depthMode == 1) depth = 0.00001f;
    if (data->depthMode == 2) depth = 0.99999f;
    const float hw = frame->accumulatedScale.x * 0.5f * data->widthFactor;
    const float hh = frame->accumulatedScale.y * 0.5f * data->heightFactor;
    const MATRIX &P = view.projection;
    float x0, x1, y0, y1;
    if (!(data->flags & 2)) {
        // Here the size shrinks with distance, since s scales it too: hw2 = 5 at depth 10 spans
        // -0.5 to 0.5 around a centred quad. Offsets count in half sizes, so 1 shifts by half the
        // width.
        const float hw2 = hw * P.at(0, 0), hh2 = -P.at(1, 1) * hh;
        const float ox = data->offsets[0] * hw2, oy = data->offsets[1] * hh2;
        x0 = s * (cx - hw2 + ox), x1 = s * (cx + hw2 + ox);
        y0 = s * (cy - hh2 + oy), y1 = s * (cy + hh2 + oy);
    } else {
        const MATRIX &V = view.viewportMatrix;
        // With this flag the size ignores distance, as s scales just the centre: hw = 16 with a
        // viewport scale of 160 is 0.1 in device units at any depth.
        const float hw2 = V.at(0, 0) != 0 ? hw / V.at(0, 0) : 0;
        const float hh2 = V.at(1, 1) != 0 ? hh / V.at(1, 1) : 0;
        const float ox = data->offsets[0] * hw2, oy = data->offsets[1] * hh2;
        x0 = s * cx - hw2 + ox, x1 = s * cx + hw2 + ox;
        y0 = s * cy - hh2 + oy, y1 = s * cy + hh2 + oy;
    }
    glMatrixMode(GL_MODELVIEW);
    // The corners are already projected, so both matrices become identity. The projection is
    // pushed because later sectors need it; the model-view is not, as DrawSector loads its own.
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();

    uint32_t name = 0;
    bool keyed = false;
    float u = 1, v = 1;
    if (frame->trackType == kTrackTypeBitmapBillboard) {
        auto *b = static_cast<CTRBitmapGL *>(texture);
        name = b->GetTextureID();
        keyed = b->picture.keyed;
        if (b->picture.paddedWidth > 0 && b->picture.paddedHeight > 0) {
            // A bitmap may fill just part of a padded texture, so the coordinates stop at its
            // edge: 100 texels in 128 give 0.78125.
            u = static_cast<float>(b->width) / static_cast<float>(b->picture.paddedWidth);
            v = static_cast<float>(b->height) / static_cast<float>(b->picture.paddedHeight);
        }
    } else {
        auto *t = static_cast<CTextureGL *>(texture);
        name = t->GetTextureID();
        keyed = t->picture.keyed;
    }
    SetTextureState(nullptr, static_cast<int>(name), &renderState);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    float alpha = frame->colour[3];
    // Fog fades the quad's alpha, using cz as the negated depth: start 100, end 500 and cz = -300
    // give 200 / 400 = 0.5. Equal start and end are skipped to avoid dividing by zero.
    if (fogMode && !(data->flags & 4) && fogEnd != fogStart)
        alpha *= std::clamp((fogEnd + cz) / (fogEnd - fogStart), 0.0f, 1.0f);
    glColor4f(frame->colour[0], frame->colour[1], frame->colour[2], alpha);
    glEnable(GL_BLEND);
    GLboolean depthWrite = GL_TRUE;
    if (data->blendMode == 1) {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE);
        depthWrite = renderState.word[kRsDepthWriteAdditive] ? GL_TRUE : GL_FALSE;
    } else if (data->blendMode == 2) {
        glBlendFunc(GL_ONE_MINUS_SRC_ALPHA, GL_ONE_MINUS_SRC_COLOR);
        depthWrite = renderState.word[kRsDepthWriteSubtractive] ? GL_TRUE : GL_FALSE;
    } else {
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glTexEnvx(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDepthMask(depthWrite);
    const bool translucentTexture = frame->trackType != kTrackTypeBitmapBillboard &&
                                    static_cast<CTexture *>(texture)->translucent;
    // Render3DMain sets the test to alpha above 0, so fully transparent texels are dropped and
    // write no depth.
    if (keyed || translucentTexture)
        glEnable(GL_ALPHA_TEST);
    else
        glDisable(GL_ALPHA_TEST);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisable(GL_LIGHTING);

    const bool swapU = !renderState.word[kRsMirroredBillboards] && viewportFlags == 2;
    const float ua = swapU ? u : 0, ub = swapU ? 0 : u;
    GLfloat quad[12] = {x0, y0, depth, x1, y0, depth, x1, y1, depth, x0, y1, depth};
    GLfloat uvs[8] = {ua, 0, ub, 0, ub, v, ua, v};
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, quad);
    glTexCoordPointer(2, GL_FLOAT, 0, uvs);
    DrawQuad();

    if (data->reflection[0] != 0 && data->heightFactor != 0) {
        const float dy = y1 - y0;
        // Gap between the quad and its reflection, as a share of the height before heightFactor.
        // With y0 = 0.5, y1 = -0.5, a height factor of 1 and reflection[1] = 0.1, the reflection
        // runs from -0.6 to -1.6.
        const float e = dy * data->reflection[1] / data->heightFactor;
        const float top = y1 + e, bottom = y1 + dy + e;
        GLfloat rq[12] = {x0, top, depth, x1, top, depth, x1, bottom, depth, x0, bottom, depth};
        // The edge next to the quad takes v and the far edge 0, which turns the picture upside
        // down.
        GLfloat ruv[8] = {ua, v, ub, v, ub, 0, ua, 0};
        auto byte = [](float f) {
            // Clamped before the cast, because converting a float outside the byte's range is
            // undefined in C++.
            return static_cast<GLubyte>(std::clamp(f, 0.0f, 1.0f) * 255.0f);
        };
        const GLubyte r = byte(frame->colour[0]), g = byte(frame->colour[1]),
                      b = byte(frame->colour[2]), a = byte(alpha * data->reflection[0]);
        // The two far corners have alpha 0, so the reflection fades out with distance from the
        // quad. This needs the smooth shading set next; flat shading would give each triangle a
        // single alpha.
        GLubyte colours[16] = {r, g, b, a, r, g, b, a, r, g, b, 0, r, g, b, 0};
        glShadeModel(GL_SMOOTH);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
        glVertexPointer(3, GL_FLOAT, 0, rq);
        glTexCoordPointer(2, GL_FLOAT, 0, ruv);
        DrawQuad();
        glDisableClientState(GL_COLOR_ARRAY);
    }
    if (renderState.word[kRsLighting]) glEnable(GL_LIGHTING);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    // Stored last, once the quad has been drawn. The final value is the positive w, 10 for cw =
    // -10.
    cache = {x0, y0, x1, y1, -cw};
}
