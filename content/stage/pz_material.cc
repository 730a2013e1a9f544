// Materials: the colours, specular power, texture modes and blending of a sector, from its record
// and, when a material track animates it, the track's values.
#include "content/stage/pz_cast.h"
#include "content/stage/pz_model.h"

namespace {

// Turns a sector record into the colour, power and blending values kept on its material. Setting
// up first settles a mode for each of the two texture layers, then binds the alpha texture or
// movie that mode needs, and computes the colours last because they depend on the settled modes. A
// material track later rescales the colours from the record's values rather than from the current
// ones, so repeated calls do not build up.
constexpr float kShininessCeiling = 0.9999f;  // 0x3F7FF972
constexpr float kPowerScale = 30.0f;
constexpr int32_t kLayerMovie = 1;

// Limits the top only: 1.6 becomes 1, while a negative value passes through unchanged.
float capped(float v) { return v > 1.0f ? 1.0f : v; }

enum MaterialValue : int {
    kValueDiffuse = 0,
    kValueSpecular = 3,
    kValueShininess = 6,
    kValueEmissive = 7,
    kValueAlpha = 10,
    kValueSecondBlend = 11,
};

}  // namespace

// A movie layer wins over an alpha texture, so mode 4 is chosen even when the sector has one.
int32_t CMaterial::modeOf(int n) {
    const TEXSLOT *slot = layer(n);
    if (!slot || slot->texture < 0) return 0;
    if (slot->kind == kLayerMovie) return 4;
    return alphaTexture >= 0 ? 3 : 1;
}

void CMaterial::bindLayer(int n, int32_t &mode, CMovie *&layerMovie) {
    const TEXSLOT *slot = layer(n);
    if (mode == 3) {
        // The slot is not null here, since a mode other than 0 came from a slot with a texture
        // number of 0 or more. If the stage has no such texture the mode drops to 0, and the later
        // colour code then treats the layer as absent.
        CTexture *texture = stage ? stage->GetCTexture(slot->texture) : nullptr;
        if (!texture)
            mode = 0;
        else
            texture->CreateAlphaTexture(slot->texture, alphaTexture);
    } else if (mode == 4 && stage && stage->casts.movies &&
               slot->texture < stage->casts.movieCount) {
        // A null movie record leaves layerMovie as it was, and the mode stays 4.
        if (MOVIEDATA *movieRecord = stage->casts.movies[slot->texture])
            layerMovie = static_cast<CMovie *>(movieRecord->movieObject);
    }
}

void CMaterial::CreateMaterial(SECTDATA *recordIn, CStage *stageIn) {
    record = recordIn;
    stage = stageIn;
    if (!record) return;
    // Must be set before modeOf, which reads it to tell mode 3 from mode 1.
    alphaTexture = record->alphaTexture;
    textureMode = modeOf(0);
    secondTextureMode = modeOf(1);
    bindLayer(0, textureMode, movie);
    bindLayer(1, secondTextureMode, secondMovie);
    ChangeSectorProperty();
}

void CMaterial::ChangeSectorProperty() {
    if (!record) return;
    const COLORVALUE &recordDiffuse = record->colors[0];
    emissive = record->colors[2];
    if (secondTextureMode != 0) emissive.r = emissive.g = emissive.b = 0;
    specular = record->colors[1];
    const float s = record->shininess;
    // Shininess 0.5 gives 15 and 0.9999 or more gives 0.003, but exactly 0 gives 0, not 30.
    specularPower = s >= kShininessCeiling ? (1 - kShininessCeiling) * kPowerScale
                    : s == 0               ? 0
                                           : (1 - s) * kPowerScale;
    baseDiffuse = diffuse = recordDiffuse;
    if (secondTextureMode != 0) {
        const TEXSLOT *second = layer(1);
        const float f = second ? second->blendFactor : 0;
        // With a blend factor of 0.25 and no darkening flag, diffuse keeps 0.75 of its colour;
        // baseDiffuse keeps all of it.
        if (!second || second->darkening == 0) {
            diffuse.r *= 1 - f;
            diffuse.g *= 1 - f;
            diffuse.b *= 1 - f;
        }
        secondTexture = {f, f, f, diffuse.a * f};
    }
    bool blend = record->blendMode != 0 || recordDiffuse.a < 1 || alphaTexture >= 0;
    // In mode 4 the slot's number indexes the movie table, so it must not be looked up as a
    // texture.
    if (!blend && textureMode != 0 && textureMode != 4 && stage) {
        const CTexture *texture = stage->GetCTexture(layer(0)->texture);
        blend = texture && texture->translucent;
    }
    translucent = blend ? 1 : vertexColor;
}

void CMaterial::ChangeMaterialProperty(float *k) {
    if (!k || !record) return;
    float c = 0, m = 1;
    const TEXSLOT *second = layer(1);
    if (secondTextureMode != 0 && second) {
        // The track value scales the record's blend factor: 2 times 0.25 gives c = 0.5, and m then
        // halves diffuse unless the slot's darkening is set.
        c = capped(k[kValueSecondBlend] * second->blendFactor);
        m = second->darkening == 0 ? 1 - c : 1;
    }
    const COLORVALUE &d = record->colors[0];
    // The base colour is left uncapped and only the product is capped: 2 times 0.8 is 1.6, and
    // with m = 0.5 diffuse becomes 0.8.
    baseDiffuse.r = k[kValueDiffuse] * d.r;
    baseDiffuse.g = k[kValueDiffuse + 1] * d.g;
    baseDiffuse.b = k[kValueDiffuse + 2] * d.b;
    diffuse.r = capped(m * baseDiffuse.r);
    diffuse.g = capped(m * baseDiffuse.g);
    diffuse.b = capped(m * baseDiffuse.b);
    diffuse.a = baseDiffuse.a = capped(k[kValueAlpha] * d.a);
    const COLORVALUE &sp = record->colors[1];
    specular.r = capped(k[kValueSpecular] * sp.r);
    specular.g = capped(k[kValueSpecular + 1] * sp.g);
    specular.b = capped(k[kValueSpecular + 2] * sp.b);
    if (record->shininess > 0)
        specularPower = (1 - capped(record->shininess * k[kValueShininess])) * kPowerScale;
    if (secondTextureMode == 0) {
        const COLORVALUE &e = record->colors[2];
        emissive.r = capped(k[kValueEmissive] * e.r);
        emissive.g = capped(k[kValueEmissive + 1] * e.g);
        emissive.b = capped(k[kValueEmissive + 2] * e.b);
    } else {
        secondTexture = {c, c, c, diffuse.a * c};
    }
}

void CMaterial::RemakeAlfaTexture() {
    if (!stage || !record) return;
    const int32_t modes[2] = {textureMode, secondTextureMode};
    for (int n = 0; n < 2; ++n) {
        // Only mode 3 layers have an alpha texture to make again; both layers use the same
        // alphaTexture number.
        if (modes[n] != 3 || !layer(n)) continue;
        if (CTexture *texture = stage->GetCTexture(layer(n)->texture))
            texture->CreateAlphaTexture(layer(n)->texture, alphaTexture);
    }
}
