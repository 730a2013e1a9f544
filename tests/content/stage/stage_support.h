// Test support of the stage: a recording stage and texture, countable and failing object
// factories, a builder of render-score lists, recording player callbacks, and model records that
// come from written content files through the content loader.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "content/base/pze_instance.h"
#include "content/base/render_score.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_stage.h"
#include "tests/content/stage/recording_backend.h"
#include "tests/content/support/content_writer.h"

namespace tavi::test::content {

// What the test factories (stage_factories.cc) made, and the switch that makes one kind fail:
// the factory of that kind answers null once `failAfter` more objects were made (-1 never).
struct FactoryLog {
    int models = 0, sectors = 0, materials = 0, textures = 0;
    int failAfter = -1;
    enum Kind { kNone, kModel, kSector, kMaterial, kTexture } failing = kNone;
    void reset() { *this = FactoryLog{}; }
};
FactoryLog &factories();

// A texture that records what the stage and the materials ask of it.
class RecordingTexture : public CTexture {
  public:
    RecordingTexture() { ++live(); }
    ~RecordingTexture() override { --live(); }
    // Recording textures in existence.
    static int &live() {
        static int count = 0;
        return count;
    }
    int CreateNormalTexture(CStage *, BMPDATA *record, bool) override {
        created = record;
        return 1;
    }
    // Records the text and rectangle it was asked to draw; answers `textAnswer`.
    int RenderTextTexture(CStage *, TEXTDATA *text, RECT *rect, uint32_t) override {
        textDrawn = text;
        textRect = *rect;
        ++textDraws;
        return textAnswer;
    }
    void DuplicateTexture(CTexture *source) override { duplicated = source; }
    int CreateAlphaTexture(int texture, int alpha) override {
        alphaCalls.push_back({texture, alpha});
        return 1;
    }
    BMPDATA *created = nullptr;
    std::vector<std::pair<int, int>> alphaCalls;
    TEXTDATA *textDrawn = nullptr;
    RECT textRect{};
    int textDraws = 0;
    int textAnswer = 1;
    CTexture *duplicated = nullptr;
};

// A stage without drawing that makes recording bitmaps and logs the player callbacks.
class RecordingStage : public CStageNull {
  public:
    RecordingStage() {
        callbackContext = this;
        loadExternal = [](int kind, int index, void *c) {
            auto *self = static_cast<RecordingStage *>(c);
            self->loads.push_back({kind, index});
            if (self->loadGivesPixels) self->castRecord(kind, index)->pixels = self->pixels;
        };
        releaseCastData = [](int kind, int index, void *c) {
            static_cast<RecordingStage *>(c)->releases.push_back({kind, index});
        };
    }
    ~RecordingStage() override {
        for (BMPDATA *record : bitmapRecords)
            delete static_cast<CBitmapCast *>(record->stageObject);
        for (BMPDATA *record : textureRecords) delete static_cast<CTexture *>(record->stageObject);
    }
    void CreateBMPSub(BMPDATA *record) override {
        auto *bitmap = new RecordingBitmap();
        bitmap->castRecord = record;
        record->stageObject = bitmap;
        ++bitmapsMade;
    }
    BMPDATA *castRecord(int kind, int index) {
        return kind == kCastBitmap ? casts.bitmaps[index] : casts.textures[index];
    }
    // Texture and bitmap tables of `count` records each, without pixels.
    void pictureTables(int count) {
        for (int i = 0; i < count; ++i) {
            records.emplace_back();
            textureRecords.push_back(&records.back());
            records.emplace_back();
            bitmapRecords.push_back(&records.back());
        }
        casts.textureCount = casts.bitmapCount = count;
        casts.textures = textureRecords.data();
        casts.bitmaps = bitmapRecords.data();
    }

    std::vector<std::pair<int, int>> loads, releases;
    bool loadGivesPixels = false;
    uint8_t pixels[4] = {};
    int bitmapsMade = 0;
    std::deque<BMPDATA> records;
    std::vector<BMPDATA *> textureRecords, bitmapRecords;
};

// Render records of a track list, kept with the stage's pointer list and frame table.
class ScoreList {
  public:
    // A track of `type` showing cast `cast` under track `parent`.
    RENDERSCORE &add(int type, int cast = -1, int parent = -1) {
        records_.emplace_back();
        RENDERSCORE &r = records_.back();
        r.visible = 1;
        r.type = type;
        r.castIndex = cast;
        r.parentIndex = parent;
        r.transform[kTransScaleX] = r.transform[kTransScaleX + 1] = r.transform[kTransScaleX + 2] =
            1;
        return r;
    }
    // A node-linked model track driving node `node`, its render entries those of `source`.
    RENDERSCORE &nodeLinked(int cast, int node, int source, int parent = -1) {
        RENDERSCORE &r = add(0, cast, parent);
        r.soundParams.nodeLinked = 1;
        r.soundParams.nodeIndex = node;
        r.soundParams.sourceTrack = source;
        return r;
    }
    // Hands the list to the stage (call after the last add).
    void attach(CStage &stage) {
        pointers_.clear();
        for (RENDERSCORE &r : records_) pointers_.push_back(&r);
        frames_.assign(records_.size() + 1, nullptr);
        stage.renderScores = pointers_.data();
        stage.renderScoreCount = static_cast<int32_t>(records_.size());
        stage.frameTable = frames_.data();
    }
    RENDERSCORE &operator[](size_t i) { return records_[i]; }

  private:
    std::deque<RENDERSCORE> records_;
    std::vector<RENDERSCORE *> pointers_;
    std::vector<CFrame *> frames_;
};

// A sector's records for ModelRecord::sectors.
class SectorWriter {
  public:
    SectorWriter &kind(int k) {
        return put([&] { w_.u8(112).i32(k); });
    }
    SectorWriter &name(const char *n) {
        return put([&] { w_.u8(177).text(n); });
    }
    SectorWriter &link(int sector) {
        return put([&] { w_.u8(131).i32(sector); });
    }
    // Bone words of a skinned sector: the last slot number, then six words.
    SectorWriter &bones(std::vector<int> b) {
        return put([&] {
            w_.u8(114).i32(static_cast<int32_t>(b.size()) - 1).u8(115);
            b.resize(6, -1);
            for (int v : b) w_.i32(v);
        });
    }
    SectorWriter &parentBone(int b) {
        return put([&] { w_.u8(252).i32(b); });
    }
    SectorWriter &origin(_GLVECTOR v) {
        return put([&] { w_.u8(113).f32(v.x).f32(v.y).f32(v.z); });
    }
    SectorWriter &joint(_GLVECTOR v) {
        return put([&] { w_.u8(116).f32(v.x).f32(v.y).f32(v.z); });
    }
    SectorWriter &colour(int which, COLORVALUE c) {
        return put([&] { w_.u8(144 + which).f32(c.r).f32(c.g).f32(c.b).f32(c.a); });
    }
    SectorWriter &shininess(float s) {
        return put([&] { w_.u8(148).f32(s); });
    }
    SectorWriter &texture(int t) {
        return put([&] { w_.u8(128).i32(t); });
    }
    SectorWriter &alphaTexture(int t) {
        return put([&] { w_.u8(129).i32(t); });
    }
    SectorWriter &secondTexture(int t, float blend) {
        return put([&] { w_.u8(192).i32(t).u8(194).f32(blend); });
    }
    SectorWriter &box(_GLVECTOR max, _GLVECTOR min, float radius) {
        return put([&] {
            w_.u8(26).f32(max.x).f32(max.y).f32(max.z).f32(min.x).f32(min.y).f32(min.z).f32(radius);
        });
    }
    // Stored bone weights, in a geometry block of their own.
    SectorWriter &weights(const std::vector<float> &w) {
        return put([&] {
            w_.u8(241).u8(8).i32(static_cast<int32_t>(w.size() * 4));
            for (float f : w) w_.f32(f);
            w_.u8(255);
        });
    }
    SectorWriter &geometry(const GeometryBlock &g) {
        return put([&] { w_.u8(241).raw(g.bytes()); });
    }
    std::string bytes() const { return w_.bytes(); }

  private:
    template <typename F>
    SectorWriter &put(F f) {
        f();
        return *this;
    }
    ByteWriter w_;
};

// Model records loaded from written content: the player that loaded them owns them.
class ModelFiles {
  public:
    ModelFiles() {
        SetThreadGlobals(&instance_);
        player_ = std::make_unique<CPlayer>(&instance_, 0, nullptr, nullptr, nullptr);
    }
    ~ModelFiles() {
        player_.reset();
        SetThreadGlobals(nullptr);
    }
    // Loads a project whose model casts are `records`; null when the load failed.
    MODELDATA **load(const std::vector<std::string> &records) {
        std::vector<CastList> lists;
        std::vector<std::string> packets;
        for (size_t i = 0; i < records.size(); ++i)
            lists.push_back(
                {static_cast<int32_t>(i), {castPacket("m" + std::to_string(i), 1, records[i])}});
        ContentWriter w;
        w.stageSize(8, 8)
            .endProperties()
            .tableSize(0xE0, static_cast<int>(records.size()) + 1)
            .scoreCount(1);
        w.body().raw(castSection(kCastModel, lists));
        w.endBody();
        const std::string bytes = w.build();
        if (player_->LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size())) != 0)
            return nullptr;
        return player_->casts.models;
    }
    int32_t modelCount() const { return player_->casts.modelCount; }

  private:
    PZE_INSTANCE instance_{};
    std::unique_ptr<CPlayer> player_;
};

}  // namespace tavi::test::content
