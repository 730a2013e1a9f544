// Whole scenes for the GL stage, built by hand the way the player leaves them for a frame: render
// score records (track 0 a 60-degree camera at the origin looking along +z, near 1, far 100),
// viewports (viewport 0 the whole screen), flat-coloured square models and grids facing the
// camera, textured or not, picture tracks on either 2D layer, billboards, 2D lines and a
// directional light. The scene owns everything it makes and unhooks it from the stage before the
// stage goes. Used by the view tests and the view benchmark.
#pragma once

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_model.h"
#include "content/gl/gl_stage.h"
#include "content/stage/pz_special_frames.h"
#include "tests/content/support/scene_builder.h"

namespace tavi::test::content {

class StageScene {
  public:
    static constexpr int kTracks = 64;
    static constexpr int kLines = 8;

    StageScene(int width, int height) {
        std::memset(&instance_, 0, sizeof instance_);
        instance_.textureDepth = 32;
        stage = std::make_unique<CStageGL>();
        stage->instance = &instance_;
        stage->screenWidth = stage->stageWidth = width;
        stage->screenHeight = stage->stageHeight = height;
        stage->EXCreateStage();
        stage->CStageInit(stage->instance, nullptr, nullptr, nullptr, kLines);
        stage->options = &options_;
        scores_.resize(kTracks);
        for (auto &r : scores_) {
            r.castIndex = r.parentIndex = -1;
            r.transform[kTransScaleX] = r.transform[kTransScaleX + 1] =
                r.transform[kTransScaleX + 2] = 1;
        }
        for (auto &r : scores_) pointers_.push_back(&r);
        stage->renderScores = pointers_.data();
        stage->renderScoreCount = 1;
        stage->trackRangeEnd = 1;

        camera.nearClip = 1;
        camera.farClip = 100;
        camera.fieldOfView = 60;
        cameras_[0] = &camera;
        stage->casts.cameras = cameras_;
        stage->casts.cameraCount = 1;
        scores_[0].type = kTrackTypeCamera;
        scores_[0].castIndex = 0;
        scores_[0].visible = 1;
        frames_.fill(nullptr);
        cameraFrame_ = std::make_unique<CCameraFrame>(stage.get(), 0, nullptr, -1);
        frames_[0] = cameraFrame_.get();
        stage->frameTable = frames_.data();
        for (auto &v : viewports) v.cameraTrack = -1;
        viewports[0].screenRect = viewports[0].stageRect = {0, 0, width, height};
        viewports[0].enabled = 1;
        viewports[0].clearDepth = 1;
        stage->viewports = viewports;
        stage->defaultCameraTrack = 0;
        stage->ready = 1;
        stage->scaleX = stage->scaleY = 1;  // the surface is the screen
    }
    StageScene(const StageScene &) = delete;
    StageScene &operator=(const StageScene &) = delete;

    ~StageScene() {
        for (auto &m : models_) {
            frames_[m->frame.trackIndex] = nullptr;
            m->frame.stage = nullptr;
            for (CSector *s : m->sectorList) static_cast<CSectorGL *>(s)->material = nullptr;
        }
        stage->totalSectors = 0;
        for (auto &b : billboards_) frames_[b->frame->trackIndex] = nullptr;
        billboards_.clear();
        for (BMPDATA *r : bitmapRecords_) delete static_cast<CBitmapCast *>(r->stageObject);
        for (BMPDATA *r : textureRecords_) delete static_cast<CTexture *>(r->stageObject);
        stage->casts.bitmaps = stage->casts.textures = nullptr;
        stage->casts.bitmapCount = stage->casts.textureCount = 0;
        if (lightTrack_ >= 0) frames_[lightTrack_] = nullptr;
        lightFrame_.reset();
        stage->lightTracks = nullptr;
        stage->lightTrackCount = 0;
        stage->casts.lights = nullptr;
        stage->casts.lightCount = 0;
        stage->frameTable = nullptr;
        stage->viewports = nullptr;
        stage->renderScores = nullptr;
        stage->renderScoreCount = 0;
        cameraFrame_.reset();
        models_.clear();
        stage.reset();
    }

    // A new track of `type` at the end of the list; its record.
    RENDERSCORE &addTrack(int type, int cast) {
        const int i = stage->renderScoreCount++;
        stage->trackRangeEnd = stage->renderScoreCount;
        scores_[i].type = type;
        scores_[i].castIndex = cast;
        scores_[i].visible = 1;
        return scores_[i];
    }
    int lastTrack() const { return stage->renderScoreCount - 1; }

    // A model track showing one square of half side `half` centred at (x, y, z), facing the
    // camera, unlit in `colour` (r, g, b, a). Its frame keeps its own model, so the per-frame
    // update keeps it. The model's track number.
    int addSquare(float x, float y, float z, float half, COLORVALUE colour) {
        return addGrid(x, y, z, half, 1, 1, colour);
    }
    // The same square cut into columns x rows cells of two triangles each, with normals toward
    // the camera and texture coordinates across the whole square (0, 0 at its top left).
    int addGrid(float x, float y, float z, float half, int columns, int rows, COLORVALUE colour) {
        auto m = std::make_unique<Model>();
        const int track = lastTrack() + 1;
        addTrack(kTrackTypeModel, track);
        CSectorGL *sector = new CSectorGL();
        const int across = columns + 1, vertices = across * (rows + 1);
        sector->positions = new float[3 * vertices];
        sector->normals = new float[3 * vertices];
        sector->uv[0] = new float[2 * vertices];
        for (int r = 0; r <= rows; ++r)
            for (int c = 0; c <= columns; ++c) {
                const int v = r * across + c;
                const float u = static_cast<float>(c) / columns, w = static_cast<float>(r) / rows;
                sector->positions[3 * v] = x - half + 2 * half * u;
                sector->positions[3 * v + 1] = y - half + 2 * half * w;
                sector->positions[3 * v + 2] = z;
                sector->normals[3 * v] = sector->normals[3 * v + 1] = 0;
                sector->normals[3 * v + 2] = -1;
                sector->uv[0][2 * v] = u;
                sector->uv[0][2 * v + 1] = 1 - w;
            }
        // Two triangles a cell, wound clockwise as seen from the camera (the front face).
        const int faces = 2 * columns * rows;
        sector->indices = new uint16_t[3 * faces];
        sector->faceNormals = new float[3 * faces];
        uint16_t *out = sector->indices;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const auto a = static_cast<uint16_t>(r * across + c);
                const auto b = static_cast<uint16_t>(a + 1);
                const auto d = static_cast<uint16_t>(a + across);
                const auto e = static_cast<uint16_t>(d + 1);
                const uint16_t cell[6] = {a, d, e, a, e, b};
                std::memcpy(out, cell, sizeof cell);
                out += 6;
            }
        for (int f = 0; f < faces; ++f) {
            sector->faceNormals[3 * f] = sector->faceNormals[3 * f + 1] = 0;
            sector->faceNormals[3 * f + 2] = -1;
        }
        sector->vertexCount = sector->totalVertexCount = vertices;
        sector->faceCount = faces;
        sector->indexCount = 3 * faces;
        m->record.drawDistance = 1;  // the loader's default
        sector->record = &m->record;
        m->material.record = &m->record;
        m->material.diffuse = colour;
        m->material.translucent = colour.a < 1;
        sector->material = &m->material;
        sector->centre = {x, y, z};
        sector->radius = half * 1.5f;
        m->sectorList.push_back(sector);
        m->model.sectors = new CSector *[1] { sector };
        m->model.sectorCount = 1;
        m->model.centre = sector->centre;
        m->model.radius = sector->radius;
        sector->model = &m->model;
        m->frame.CreateFrame(stage.get(), track, nullptr);
        m->frame.kind = kFrameModel;
        m->frame.castIndex = track;
        m->frame.nodeIndex = kNodePlain;
        m->frame.model = &m->model;
        m->frame.accumulatedScale = {1, 1, 1};
        m->frame.renderEntries = new FSECTORTBL[1]();
        m->frame.renderEntries[0].track = static_cast<uint16_t>(track);
        frames_[track] = &m->frame;
        stage->totalSectors += 1;
        models_.push_back(std::move(m));
        return track;
    }
    // Textures the model of `track` with the picture (a texture cast of its own) on layer 0;
    // drawn when render-state word 0 is set.
    void setTexture(int track, PictureRecord &picture) {
        Model &m = model(track);
        textureRecords_.push_back(&picture.record);
        stage->casts.textures = textureRecords_.data();
        stage->casts.textureCount = static_cast<int32_t>(textureRecords_.size());
        m.slot.texture = static_cast<int32_t>(textureRecords_.size()) - 1;
        m.slot.mapping = -1;  // the sector's own coordinates
        m.record.slots[0] = &m.slot;
        m.material.textureMode = 1;
        sector(track).layerCount = 1;
    }
    // A white directional light track shining along +z (toward the squares' fronts' backs, so
    // that their normals face it), switched on for every viewport.
    int addDirectionalLight() {
        light_.kind = kLightDirectional;
        light_.color = 0xFFFFFF;
        light_.viewportMask = kLightDefaultViewports;
        stage->casts.lights = &lightRecord_;
        lightRecord_ = &light_;
        stage->casts.lightCount = 1;
        addTrack(kTrackTypeLight, 0);
        const int track = lastTrack();
        lightFrame_ =
            std::make_unique<CLightFrame>(stage.get(), kLightDirectional, track, nullptr, -1);
        frames_[track] = lightFrame_.get();
        lightTrack_ = track;
        stage->lightTracks = &lightTrack_;
        stage->lightTrackCount = 1;
        return track;
    }
    CModelFrame &modelFrame(int track) { return model(track).frame; }
    CSectorGL &sector(int track) {
        return *static_cast<CSectorGL *>(modelFrame(track).model->sectors[0]);
    }
    SECTDATA &sectorRecord(int track) { return *sector(track).record; }

    // A picture the scene keeps until it goes (the stage objects made from it go first).
    PictureRecord &keepPicture(std::unique_ptr<PictureRecord> picture) {
        pictures_.push_back(std::move(picture));
        return *pictures_.back();
    }
    PictureRecord &solidPicture(int width, int height, uint32_t rgb) {
        return keepPicture(
            std::make_unique<PictureRecord>(width, height, 24, [rgb](int, int) { return rgb; }));
    }

    // A picture track drawn at (x, y) with the picture's own size, on the back 2D layer (drawn
    // under the 3D scene) or the front one. The picture stays the caller's. The track number.
    int addPicture(PictureRecord &picture, int x, int y, bool back) {
        const int cast = static_cast<int>(bitmapRecords_.size());
        if (back) picture.record.flags |= kBmpFlagBackLayer;
        bitmapRecords_.push_back(&picture.record);
        stage->casts.bitmaps = bitmapRecords_.data();
        stage->casts.bitmapCount = static_cast<int32_t>(bitmapRecords_.size());
        RENDERSCORE &rs = addTrack(kTrackTypeBitmap, cast);
        const int w = picture.header()->biWidth, h = picture.header()->biHeight;
        const int32_t q[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
        std::memcpy(rs.quad, q, sizeof q);
        rs.renderFlags = kRenderAlphaMask;  // opaque
        return lastTrack();
    }
    // The picture's cast index, for a viewport background.
    int pictureCast(const PictureRecord &picture) const {
        for (size_t i = 0; i < bitmapRecords_.size(); ++i)
            if (bitmapRecords_[i] == &picture.record) return static_cast<int>(i);
        return -1;
    }
    // A picture cast that no track shows (a viewport background); its cast index.
    int addPictureCast(PictureRecord &picture) {
        bitmapRecords_.push_back(&picture.record);
        stage->casts.bitmaps = bitmapRecords_.data();
        stage->casts.bitmapCount = static_cast<int32_t>(bitmapRecords_.size());
        return static_cast<int>(bitmapRecords_.size()) - 1;
    }

    // A 2D line across the screen at row y on layer 2 (behind the 3D scene) or 0 (in front).
    void addLine(int y, uint32_t argb, int layer) {
        LINE2D &l = stage->lines[stage->activeLineCount++];
        l = {1, 0, y, stage->screenWidth, y, argb, layer, 0};
    }

    // A picture billboard frame (white unless the picture says otherwise) of world size
    // `size` x `size`; the caller places it with placeBillboard and draws it with DrawBillboard.
    struct Billboard {
        std::unique_ptr<CBillBoardFrame> frame;
        std::unique_ptr<CTRBitmapGL> texture;
        BMPTEXPARAM data{};
    };
    Billboard &addBillboard(PictureRecord &picture, float size) {
        auto b = std::make_unique<Billboard>();
        RENDERSCORE &rs = addTrack(kTrackTypeBitmapBillboard, -1);
        (void)rs;
        b->frame = std::make_unique<CBillBoardFrame>(stage.get(), lastTrack(), nullptr, -1,
                                                     kTrackTypeBitmapBillboard);
        b->frame->accumulatedScale = {size, size, 1};
        b->frame->colour[0] = b->frame->colour[1] = b->frame->colour[2] = b->frame->colour[3] = 1;
        b->texture = std::make_unique<CTRBitmapGL>(stage.get(), &picture.record);
        b->data.widthFactor = b->data.heightFactor = 1;
        b->data.depthScale = 1;
        frames_[lastTrack()] = b->frame.get();
        billboards_.push_back(std::move(b));
        return *billboards_.back();
    }
    // The billboard's view-space matrix for world point (x, y, z), as the sort pass writes it
    // from the view set up by RenderViewInit.
    void placeBillboard(Billboard &b, float x, float y, float z) {
        const MATRIX &v = stage->view.view;
        MATRIX &m = b.frame->viewMatrix;
        m = MATRIX{};
        for (int r = 0; r < 3; ++r) m.at(r, r) = 1;
        const float p[3] = {x, y, z};
        for (int c = 0; c < 4; ++c)
            m.at(3, c) = p[0] * v.at(0, c) + p[1] * v.at(1, c) + p[2] * v.at(2, c) + v.at(3, c);
    }

    // Pixels per world unit at depth z for the 60-degree camera: half the width over z tan 30.
    float pixelsPerUnit(float z) const {
        return static_cast<float>(stage->screenWidth) / 2 / (z * std::tan(30 * 0.01745329f));
    }

    std::unique_ptr<CStageGL> stage;
    CAMERADATA camera{};
    STAGEVIEWPORT viewports[4] = {};
    RENDERSCORE &score(int track) { return scores_[track]; }

  private:
    struct Model {
        SECTDATA record{};
        TEXSLOT slot{};
        CMaterialGL material;
        CModelGL model;
        CModelFrame frame;
        std::vector<CSector *> sectorList;
    };
    Model &model(int track) {
        for (auto &m : models_)
            if (m->frame.trackIndex == track) return *m;
        return *models_.front();
    }

    PZE_INSTANCE instance_;
    STAGEOPTION options_{};
    std::vector<RENDERSCORE> scores_;
    std::vector<RENDERSCORE *> pointers_;
    CAMERADATA *cameras_[1] = {};
    std::array<CFrame *, kTracks> frames_{};
    std::unique_ptr<CCameraFrame> cameraFrame_;
    std::vector<std::unique_ptr<Model>> models_;
    std::vector<std::unique_ptr<Billboard>> billboards_;
    std::vector<BMPDATA *> bitmapRecords_;
    std::vector<BMPDATA *> textureRecords_;
    LIGHTDATA light_{};
    LIGHTDATA *lightRecord_ = nullptr;
    int32_t lightTrack_ = -1;
    std::unique_ptr<CLightFrame> lightFrame_;
    std::vector<std::unique_ptr<PictureRecord>> pictures_;
};

}  // namespace tavi::test::content
