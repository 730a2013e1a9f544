// Models, their sectors and materials: the stage objects of a model cast. CModel::CreateModel turns
// the loader's model record into sectors, each one sub-mesh with its own material, texture layers,
// bone binding and bounding box, in the form a back end draws and the picking code reads.
//
// The record comes from content files, packages and scripts: polygon words that run past their
// count, vertex indices at or above the vertex count, face sector numbers at or above the sector
// count, and sectors of more than 65,536 vertices (their indices are 16-bit) refuse the model
// (created stays 0). Material links outside the table or to the sector itself count as none.
#pragma once

#include <cstdint>

#include "content/base/cast_records.h"
#include "content/base/pz_geom.h"
#include "content/stage/pz_stage.h"

class CModel;
class CMovie;

// Most vertices a sector can hold: its indices are 16-bit.
constexpr int kMaxSectorVertices = 65536;

// Sector kinds.
enum SectorKind : int32_t {
    kSectorBoneMesh = 0,  // attached to one bone
    kSectorSkinned = 1,   // bent by up to six bones with per-vertex weights
    kSectorBone = 2,      // a node of the model's hierarchy
};

constexpr int kSectorInfluences = 6;

class CMaterial {
  public:
    CMaterial() = default;
    virtual ~CMaterial() = default;
    CMaterial(const CMaterial &) = delete;
    CMaterial &operator=(const CMaterial &) = delete;

    // Binds the material to the record and the stage, sets the texture modes, makes the alpha
    // textures, binds movies and computes the colours.
    void CreateMaterial(SECTDATA *record, CStage *stage);
    // Recomputes the colours and the translucent flag from the record.
    void ChangeSectorProperty();
    // Scales the record's colours by a material track's 26 values; nothing for null.
    void ChangeMaterialProperty(float *values);
    // Makes the alpha textures again (after the graphics context was lost).
    void RemakeAlfaTexture();

    SECTDATA *record = nullptr;
    CStage *stage = nullptr;
    int32_t textureMode = 0;        // layer 0: 0 none, 1 texture, 3 with an alpha texture, 4 movie
    int32_t secondTextureMode = 0;  // layer 1
    COLORVALUE diffuse{};
    COLORVALUE specular{};
    COLORVALUE emissive{};
    COLORVALUE secondTexture{};  // layer 1's blend factor in r, g, b
    COLORVALUE baseDiffuse{};    // before the second texture darkens it
    float specularPower = 0;
    CMovie *movie = nullptr;
    CMovie *secondMovie = nullptr;
    int32_t alphaTexture = 0;  // -1 none
    uint8_t translucent = 0;
    uint8_t vertexColor = 0;  // vertex colours drive the material

  private:
    TEXSLOT *layer(int n) const { return record ? record->slots[n] : nullptr; }
    int32_t modeOf(int n);
    void bindLayer(int n, int32_t &mode, CMovie *&layerMovie);
};

class CSector {
  public:
    CSector() = default;
    virtual ~CSector();
    CSector(const CSector &) = delete;
    CSector &operator=(const CSector &) = delete;
    virtual void CreateStream(CStage *) {}
    virtual void WrapMarge(int) {}

    // Fills the sector from sector record `index` of the model's record: by the split of the
    // model's whole-mesh arrays, or (preSplit) by taking the record's own arrays. Sets created.
    void CreateSector(CModel *model, int index, bool preSplit);
    // The box from the record when it holds a radius, else from the vertices (then stored).
    void CulcSectorBox();
    // (vertex count + 1) x 3 floats, owned by the caller: entry i holds the normal of the last
    // face whose first index is i, (0, 0, 0) for a vertex that starts no face. Null on failure.
    float *CreateNormalNoCommon();
    // Copies per-model-vertex coordinates into a layer, one entry per used vertex in order.
    void SetSectorTextureCoord(int layer, UVCORD *uv);

    CModel *model = nullptr;
    uint8_t *usedVertices = nullptr;  // one byte per model vertex; split path only
    SECTDATA *record = nullptr;
    SECTDATA *materialRecord = nullptr;  // supplies material and texture layers
    CMaterial *ownMaterial = nullptr;
    CMaterial *material = nullptr;  // in use: own or the material source's
    int32_t kind = 0;
    int32_t index = 0;
    int32_t materialLink = -1;
    int32_t vertexCount = 0;
    int32_t totalVertexCount = 0;  // with the flat-shading copies
    int32_t faceCount = 0;
    int32_t indexCount = 0;
    int32_t layerCount = 0;
    int32_t mappingSector = 0;
    int32_t boneIndex = 0;
    int32_t influenceCount = 0;
    float *positions = nullptr;
    uint16_t *indices = nullptr;
    float *faceNormals = nullptr;
    float *normals = nullptr;
    float *uv[3] = {};
    int32_t bones[kSectorInfluences] = {-1, -1, -1, -1, -1, -1};
    float *weights = nullptr;
    uint8_t *colors = nullptr;  // r, g, b, a per vertex; pre-split only; the loader's array
    _GLVECTOR boxMax{};
    _GLVECTOR boxMin{};
    _GLVECTOR centre{};
    float radius = 0;
    float minU = 0;
    float minV = 0;
    uint8_t layer0Animated = 0;
    uint8_t layer1Animated = 0;
    uint8_t materialSource = 0;  // another sector uses this sector's material
    uint8_t doubleSided = 0;
    uint8_t created = 0;
    uint8_t perFrameWrap = 0;
    int32_t textureOverride = -1;
    float wrapBox[9] = {};
    int32_t linkedSector = 0;

    // Texture-coordinate wrapping. Fills layer `layer`'s wrap record from the sector record's
    // layer description and, for the fixed mappings, generates its coordinates.
    void WrapTexture(int layer, int recomputeBox);
    // A texture-animation step; a layer not yet set up is only set up. Scales not above 0 in
    // `p` become 1 (the caller's record is changed).
    void WrapTextureAnim(int layer, WRAPANIMPARAM *p);
    // The pending animation override (used once), else the wrap record's values.
    void GetWrapParam(int layer, float *uScale, float *vScale, float *uOffset, float *vOffset);
    // Generates the layer's coordinates when it is dirty; `m` and `camera` are read by the
    // view-dependent mappings only.
    void WrapApply(int layer, MATRIX *, MATRIX *m, MATRIX *camera);

    // One layer's wrap record: mapping type (-1 none, 0 planar, 1 cylindrical, 2 spherical,
    // 3 reflection, 4 normal map, 5 two-sided planar), two axes, the centre offset and the
    // placement values.
    struct WrapRecord {
        int32_t type = -1;
        _GLVECTOR a{}, b{}, c{};
        float uScale = 1, vScale = 1, uOffset = 0, vOffset = 0;
    };
    WrapRecord wraps[3];
    uint8_t wrapDirty[3] = {};
    uint8_t wrapSetUp[3] = {};
    float uOrigin = 0, vOrigin = 0;
    WRAPANIMPARAM wrapOverride[3] = {};
    uint8_t overridePending[3] = {};

  private:
    bool takeRecordArrays();
    bool splitFromModel();
    bool splitFaces(int32_t *modelIndices, int corners);
};

// A vertex reference of the normal merging: vertex index and its position.
struct VertexRef {
    int32_t index;
    const float *position;
};

class CModel {
  public:
    CModel() = default;
    virtual ~CModel();
    CModel(const CModel &) = delete;
    CModel &operator=(const CModel &) = delete;
    // Every sector with faces builds its back-end streams.
    virtual void CreateStream(CStage *stage);
    virtual void ReleaseStream() {}

    // Builds the model; the counters are raised to the largest sector vertex and face counts.
    void CreateModel(MODELDATA *data, bool flat, int *maxVertices, int *maxFaces, CStage *stage,
                     bool quads, bool preSplit);
    // A skinned sector's weights from its vertices' distances to its bones. 1.
    int MakeBoneWeightTable(int sector);
    // Union of the boxes of sectors: mode 0 all, 1 by bone index, 2 by mapping sector index.
    void GetGroupBox(EXBOX *box, int mode, int key);
    void ChangeModelProperty();
    void RemakeAlfaTexture();
    // Sets up the texture coordinates of every sector (only the view-dependent layers with
    // `viewDependentOnly`), and rebuilds the back end's copies after a lost surface.
    void WrapAll(bool recomputeBox, bool viewDependentOnly);
    void RemakeWrap();
    // Origin, size and centre of the wrap box of the sectors mapped with `sector`, in the frame
    // turned by `angles`; also sets the model's wrap direction.
    void GetWrapBox(int sector, _GLVECTOR angles, _GLVECTOR *origin, _GLVECTOR *size,
                    _GLVECTOR *centre);
    // The nearest point of p over the faces of sectors first to last (last negative: the last
    // sector; both clamped to the sectors): where it lies (face 0, edge 1, corner 2), with the
    // sector, the point and that face's normal. -1, nothing written, when no face gives a
    // distance. Ties keep the earlier hit.
    int MinimumDistanceFrom(_GLVECTOR p, int *sector, _GLVECTOR *nearest, _GLVECTOR *normal,
                            int first, int last);
    // Distance from p to the nearest vertex of the sector (its joint position without vertices).
    void MinimumDistance(_GLVECTOR p, int sector, float *distance);

    MODELDATA *data = nullptr;
    int32_t faceCount = 0;
    int32_t vertexCount = 0;
    float *positions = nullptr;      // the record's
    int32_t *faceIndices = nullptr;  // model vertex numbers, which may pass 16 bits
    uint16_t *faceSectors = nullptr;
    float *faceNormals = nullptr;
    float *vertexNormals = nullptr;
    int32_t sectorCount = 0;
    CSector **sectors = nullptr;
    int32_t *polygonWords = nullptr;
    int32_t *renumber = nullptr;
    uint8_t created = 0;
    uint8_t flatShaded = 0;
    uint8_t hasMovieMaterial = 0;
    uint8_t trianglesOnly = 0;
    uint8_t quadMode = 0;
    uint8_t skinned = 0;
    uint8_t mergedNormals = 0;
    EXBOX box{};
    _GLVECTOR centre{};
    float radius = 0;
    int32_t totalVertices = 0;
    int32_t totalFaces = 0;
    int32_t skinnedFaces = 0;
    _GLVECTOR wrapDirection{};
    int32_t externalLinkCount = 0;
    int32_t *externalLinks = nullptr;
    int32_t linkFlags = 0;  // bit 2: link sectors by name
    int32_t firstMatchedBone = -1;

  private:
    bool quads_ = false;  // CreateModel's quads argument
    bool buildWholeMesh();
    bool mergeNormals();
    void mergeRun(int32_t v, const VertexRef *sorted, int32_t from, uint8_t *flags);
    void freeBuildArrays();
};

// Link flags of CModel::linkFlags.
constexpr int32_t kModelSkinListChanged = 1;  // the skin list changed: rebuild linked frames
constexpr int32_t kModelLinkByName = 4;

// qsort order of vertex references (index, position): x, then y, then z, then index.
int CompareVertex(const void *a, const void *b);
