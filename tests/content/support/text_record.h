// A text record for the text-cast tests: its lines kept alive beside it, a 320 x 240 stage shown at
// 640 x 480 (g = 2) wired to an instance, a drawn track whose quad starts at a given point, and a
// texture cast to draw texts into.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "content/base/pze_instance.h"
#include "content/gl/gl_bitmap.h"
#include "content/gl/gl_stage.h"

namespace tavi::test::content {

struct TextRecord {
    TextRecord() {
        setLines({"one", "two", "three"});
        text.width = 100;
        text.height = 60;
        text.pitch = 20;
        text.color = 0x123456;
        text.fontSize = 12;
    }
    void setLines(std::vector<std::string> lines) {
        lineStore = std::move(lines);
        linePointers.clear();
        for (std::string &l : lineStore) linePointers.push_back(l.data());
        linePointers.push_back(nullptr);
        text.lines = linePointers.data();
        text.lineCount = static_cast<int32_t>(lineStore.size());
    }

    TEXTDATA text{};
    std::vector<std::string> lineStore;
    std::vector<char *> linePointers;
};

inline void wireTextStage(CStageGL &stage, PZE_INSTANCE &instance) {
    instance.stage = &stage;
    stage.instance = &instance;
    stage.stageWidth = 320;
    stage.stageHeight = 240;
    stage.screenWidth = 640;
    stage.screenHeight = 480;
}

// A visible, drawn track: a 50 x 30 quad from (x, y).
inline RENDERSCORE textTrack(int x, int y) {
    RENDERSCORE r{};
    r.visible = 1;
    r.type = 3;
    r.parentIndex = -1;
    r.renderFlags = 0xFF;
    for (int i = 0; i < 4; ++i) {
        r.quad[2 * i] = x + (i == 1 || i == 2 ? 50 : 0);
        r.quad[2 * i + 1] = y + (i >= 2 ? 30 : 0);
    }
    return r;
}

// A 64 x 32, 24-bit texture cast on the stage (its only one), made while the GL stage is current:
// the texture that texts are drawn into.
struct TextTextureCast {
    explicit TextTextureCast(CStageGL &stage) {
        header.biWidth = 64;
        header.biHeight = 32;
        header.biBitCount = 24;
        record.header = &header;
        record.colorKey = -1;
        stage.casts.textureCount = 1;
        stage.casts.textures = table;
        texture.CreateNormalTexture(&stage, &record, false);
    }

    BITMAPINFOHEADER header{};
    BMPDATA record{};
    BMPDATA *table[1] = {&record};
    CTextureGL texture;
};

}  // namespace tavi::test::content
