// Hand-built models for the nearest-point, collision and hit tests: sectors of given vertices and
// index lists (lists or strips, face normals computed from the faces or given), a model whose box
// spans its vertices, and model tracks on a recording stage whose frames show them.
#pragma once

#include <memory>
#include <vector>

#include "content/stage/pz_frame.h"
#include "content/stage/pz_model.h"
#include "content/stage/pz_special_frames.h"
#include "tests/content/stage/stage_support.h"

namespace tavi::test::content {

struct MeshSector {
    std::vector<_GLVECTOR> vertices;
    std::vector<uint16_t> indices;
    bool strip = false;
    std::vector<_GLVECTOR> normals;  // empty: one per face (per index in a strip) from the faces
    int kind = kSectorBoneMesh;
    int boneIndex = 0;
    _GLVECTOR joint{};
};

// A model of the given sectors. Strips have one face normal per index; a strip's face f uses
// normal f + 2.
class MeshModel {
  public:
    explicit MeshModel(const std::vector<MeshSector> &sectors) {
        records_.resize(sectors.size());
        model.sectorCount = static_cast<int32_t>(sectors.size());
        model.sectors = new CSector *[sectors.size()];
        bool any = false;
        for (size_t i = 0; i < sectors.size(); ++i) {
            const MeshSector &m = sectors[i];
            auto *s = new CSector();
            SECTDATA &r = records_[i];
            r.stripFlags = m.strip ? 1 : 0;
            r.joint = m.joint;
            s->record = &r;
            s->model = &model;
            s->index = static_cast<int32_t>(i);
            s->kind = m.kind;
            s->boneIndex = m.boneIndex;
            s->vertexCount = s->totalVertexCount = static_cast<int32_t>(m.vertices.size());
            if (!m.vertices.empty()) {
                s->positions = new float[3 * m.vertices.size()];
                for (size_t v = 0; v < m.vertices.size(); ++v) {
                    put(s->positions + 3 * v, m.vertices[v]);
                    grow(m.vertices[v], any);
                    any = true;
                }
            }
            s->indexCount = static_cast<int32_t>(m.indices.size());
            s->faceCount = m.strip ? s->indexCount : s->indexCount / 3;
            if (!m.indices.empty()) {
                s->indices = new uint16_t[m.indices.size()];
                for (size_t k = 0; k < m.indices.size(); ++k) s->indices[k] = m.indices[k];
            }
            std::vector<_GLVECTOR> normals = m.normals;
            if (normals.empty()) normals = faceNormals(m);
            if (!normals.empty()) {
                s->faceNormals = new float[3 * normals.size()];
                for (size_t k = 0; k < normals.size(); ++k) put(s->faceNormals + 3 * k, normals[k]);
            }
            model.sectors[i] = s;
        }
        data.modelObject = &model;
    }

    CModel model;
    MODELDATA data{};

  private:
    static void put(float *out, _GLVECTOR v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }
    void grow(_GLVECTOR v, bool any) {
        EXBOX &b = model.box;
        if (!any) {
            b = {v.x, v.y, v.z, v.x, v.y, v.z};
            return;
        }
        b.maxX = std::max(b.maxX, v.x), b.minX = std::min(b.minX, v.x);
        b.maxY = std::max(b.maxY, v.y), b.minY = std::min(b.minY, v.y);
        b.maxZ = std::max(b.maxZ, v.z), b.minZ = std::min(b.minZ, v.z);
    }
    static std::vector<_GLVECTOR> faceNormals(const MeshSector &m) {
        std::vector<_GLVECTOR> out;
        const size_t n = m.indices.size();
        // A face with an index past the vertices gets a zero normal.
        auto at = [&](size_t k) {
            return m.indices[k] < m.vertices.size() ? m.vertices[m.indices[k]] : _GLVECTOR{};
        };
        if (m.strip) {
            out.assign(n, _GLVECTOR{});
            for (size_t f = 0; f + 2 < n; ++f)
                out[f + 2] = f & 1 ? GetNormal(at(f + 2), at(f + 1), at(f))
                                   : GetNormal(at(f + 1), at(f + 2), at(f));
        } else {
            for (size_t f = 0; f + 2 < n; f += 3)
                out.push_back(GetNormal(at(f + 1), at(f + 2), at(f)));
        }
        return out;
    }
    std::vector<SECTDATA> records_;
};

// An axis-aligned box from `min` to `max` as 12 outward-facing triangles.
inline MeshSector boxSector(_GLVECTOR min, _GLVECTOR max) {
    MeshSector s;
    for (int k = 0; k < 8; ++k)
        s.vertices.push_back({k & 1 ? max.x : min.x, k & 2 ? max.y : min.y, k & 4 ? max.z : min.z});
    // Each face as two triangles (a, b, c) whose GetNormal(b, c, a) points out.
    const uint16_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto &q : quads) {
        for (uint16_t i : {q[0], q[1], q[2], q[0], q[2], q[3]}) s.indices.push_back(i);
    }
    return s;
}

// Model tracks on a ready recording stage. Each track's frame is a plain model frame showing a
// model, its transform set through the track's render record.
class ModelTracks {
  public:
    // A track of `type` (0 model) with frame showing `model` (none for null) under `parent`.
    RENDERSCORE &add(CModel *model, int parent = -1, int type = 0) {
        RENDERSCORE &r = scores.add(type, model ? 0 : -1, parent);
        models_.push_back(model);
        return r;
    }
    // Hands the list to the stage and makes the frames.
    void attach() {
        scores.attach(stage);
        stage.ready = 1;
        for (size_t t = 0; t < models_.size(); ++t) {
            auto frame = std::make_unique<CModelFrame>();
            const int track = static_cast<int>(t);
            const int parent = scores[t].parentIndex;
            frame->CreateFrame(&stage, track, parent >= 0 ? frames_[parent].get() : nullptr);
            frame->kind = kFrameModel;
            frame->model = models_[t];
            frame->sectorTable = models_[t] ? models_[t]->sectors : nullptr;
            stage.frameTable[t] = frame.get();
            frames_.push_back(std::move(frame));
        }
    }
    CModelFrame *frame(int t) { return frames_[static_cast<size_t>(t)].get(); }
    ~ModelTracks() {
        for (size_t t = 0; t < frames_.size(); ++t) stage.frameTable[t] = nullptr;
        stage.frameTable = nullptr;
    }

    RecordingStage stage;
    ScoreList scores;

  private:
    std::vector<CModel *> models_;
    std::vector<std::unique_ptr<CModelFrame>> frames_;
};

inline void place(RENDERSCORE &r, _GLVECTOR position, _GLVECTOR scale = {1, 1, 1}) {
    r.transform[kTransPosX] = position.x;
    r.transform[kTransPosX + 1] = position.y;
    r.transform[kTransPosX + 2] = position.z;
    r.transform[kTransScaleX] = scale.x;
    r.transform[kTransScaleX + 1] = scale.y;
    r.transform[kTransScaleX + 2] = scale.z;
}

}  // namespace tavi::test::content
