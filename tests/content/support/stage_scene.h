// Whole scenes for the GL stage, built by hand the way the player leaves them for a frame: render
// score records (track 0 a 60-degree camera at the origin looking along +z, near 1, far 100),
// viewports (viewport 0 the whole screen), flat-coloured square models facing the camera, picture
// tracks on either 2D layer, billboards and 2D lines. The scene owns everything it makes and
// unhooks it from the stage before the stage goes.
#pragma once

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
        stage->casts.bitmaps = nullptr;
        stage->casts.bitmapCount = 0;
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
        auto m = std::make_unique<Model>();
        const int track = lastTrack() + 1;
        RENDERSCORE &rs = addTrack(kTrackTypeModel, track);
        (void)rs;
        CSectorGL *sector = new CSectorGL();
        const float square[12] = {x - half, y - half, z, x + half, y - half, z,
                                  x + half, y + half, z, x - half, y + half, z};
        sector->positions = new float[12];
        std::memcpy(sector->positions, square, sizeof square);
        // Two triangles wound clockwise as seen from the camera (the front face).
        const uint16_t idx[6] = {0, 3, 2, 0, 2, 1};
        sector->indices = new uint16_t[6];
        std::memcpy(sector->indices, idx, sizeof idx);
        sector->faceNormals = new float[6]{0, 0, -1, 0, 0, -1};  // toward the camera
        sector->vertexCount = sector->totalVertexCount = 4;
        sector->faceCount = 2;
        sector->indexCount = 6;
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
    CModelFrame &modelFrame(int track) {
        for (auto &m : models_)
            if (m->frame.trackIndex == track) return m->frame;
        return models_.front()->frame;
    }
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
        CMaterialGL material;
        CModelGL model;
        CModelFrame frame;
        std::vector<CSector *> sectorList;
    };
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
    std::vector<std::unique_ptr<PictureRecord>> pictures_;
};

}  // namespace tavi::test::content
