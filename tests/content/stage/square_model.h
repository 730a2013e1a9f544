// A hand-built model cast for the tests of 3D generators: one sector holding a square of side 2
// centred on the origin in the z = 0 plane, its faces turned toward -z (a camera on the -z side
// looking along +z sees their front), as two list triangles with a plain green material. The
// classes are the stage's own or a back end's, so the same square serves the recording stage
// and the GL stage.
#pragma once

#include <cstdint>
#include <vector>

#include "content/base/cast_records.h"
#include "content/stage/pz_model.h"

namespace tavi::test::content {

template <class Model, class Sector, class Material>
struct SquareModel {
    static constexpr int kNormals = 8;  // enough for every face list the tests give

    SquareModel() {
        sector = new Sector();
        sector->positions = new float[12]{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        sector->faceNormals = new float[3 * kNormals];
        for (int i = 0; i < kNormals; ++i) {
            sector->faceNormals[3 * i] = sector->faceNormals[3 * i + 1] = 0;
            sector->faceNormals[3 * i + 2] = -1;
        }
        sector->vertexCount = sector->totalVertexCount = 4;
        faces({0, 3, 2, 0, 2, 1}, 2);
        record.drawDistance = 1;  // the loader's default
        sector->record = &record;
        material.record = &record;
        material.diffuse = {0, 1, 0, 1};
        sector->material = &material;
        sector->model = &model;
        model.sectors = new CSector *[1] { sector };
        model.sectorCount = 1;
        model.data = &data;
        data.modelObject = &model;
    }
    ~SquareModel() { sector->material = nullptr; }  // the model deletes the sector
    SquareModel(const SquareModel &) = delete;
    SquareModel &operator=(const SquareModel &) = delete;

    // Replaces the sector's index list and face count.
    void faces(const std::vector<uint16_t> &indices, int count) {
        delete[] sector->indices;
        sector->indices = new uint16_t[indices.size()];
        for (size_t i = 0; i < indices.size(); ++i) sector->indices[i] = indices[i];
        sector->indexCount = static_cast<int32_t>(indices.size());
        sector->faceCount = count;
    }

    SECTDATA record{};
    Material material;
    Model model;
    Sector *sector = nullptr;
    MODELDATA data{};
};

}  // namespace tavi::test::content
