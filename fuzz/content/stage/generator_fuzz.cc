// Fuzz target of the procedural generators and their host callbacks: the library path builder
// over names from the input, the tile-repeat plug-in and the built-in frame generator over a
// recording host block (quad, clip, flags, block values and bitmap sizes from the input), and the
// fill callback over a recording stage. Every call must end; tile-repeat draws are bounded by the
// quad and the tile size and none reaches past the quad once its clip applies; a fill never
// reaches outside its rectangle or its clip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "content/stage/pz_procedural.h"
#include "content/stage/pz_stage.h"
#include "fuzz/content/stage/fuzz_input.h"

// The tile-repeat plug-in, compiled into this program under other names (its library exports the
// same names as the engine's own generator).
PZ_GENERATOR_EXPORT int32_t TileRepeatRender2D(PROCEDURAL_HOST *host, POINT *quad, uint32_t flags,
                                               RECT *clip, RECT *trackRect);

namespace {

using stagefuzz::Input;

void require(bool holds) {
    if (!holds) abort();
}

int32_t edge(Input &in) {
    // Mostly small values, sometimes any int32, so that both the tiling and the overflow paths run.
    return in.flag() ? in.int32() : static_cast<int32_t>(in.small()) * 4;
}

struct Draw {
    bool stretch;
    POINT q[4];
    bool hasClip;
    RECT clip;
};

struct Host {
    PROCEDURAL_HOST host{};
    int32_t params1[9] = {};
    int32_t params3[1] = {};
    float paramsF[1] = {};
    int32_t track[1] = {};
    std::vector<POINT> sizes;
    std::vector<Draw> draws;

    Host() {
        host.stage = reinterpret_cast<CStage *>(this);
        host.GetBitmapSize = [](int32_t cast, int32_t *w, int32_t *h, CStage *s) {
            auto *self = reinterpret_cast<Host *>(s);
            *w = *h = 0;
            if (cast >= 0 && cast < static_cast<int32_t>(self->sizes.size())) {
                *w = self->sizes[cast].x;
                *h = self->sizes[cast].y;
            }
        };
        host.Render2DBitmap = [](int32_t, bool stretch, POINT *q, uint32_t, uint32_t *, RECT *clip,
                                 CStage *s) {
            auto *self = reinterpret_cast<Host *>(s);
            require(self->draws.size() < 4096);
            Draw d{stretch, {q[0], q[1], q[2], q[3]}, clip != nullptr, clip ? *clip : RECT{}};
            self->draws.push_back(d);
        };
    }
};

void fuzzPath(Input &in) {
    std::string dir = "/d", name;
    const int n = in.byte();
    for (int i = 0; i < n; ++i) {
        const char c = static_cast<char>(in.byte());
        name.push_back(c ? c : '.');
    }
    char out[kGeneratorPathSize];
    const size_t size = 1 + in.byte() % kGeneratorPathSize;
    if (!buildGeneratorPath(dir.c_str(), name.c_str(), out, size)) {
        require(out[0] == '\0' || size == 0);
        return;
    }
    const size_t length = std::strlen(out);
    require(length < size);
    require(std::strncmp(out, "/d/lib", 6) == 0);
    require(length >= 9 && std::strcmp(out + length - 3, ".so") == 0);
    require(std::strpbrk(out + 6, "/\\") == nullptr);
}

void fuzzTiles(Input &in) {
    Host h;
    const int32_t w = in.flag() ? in.int32() : in.byte();
    const int32_t ht = in.flag() ? in.int32() : in.byte();
    h.sizes = {{w, ht}};
    h.params1[0] = in.flag() ? 0 : in.small();
    h.params3[0] = in.byte() % 4;
    h.host.params1 = in.flag() ? nullptr : h.params1;
    h.host.params3 = in.byte() < 16 ? nullptr : h.params3;
    POINT q[4];
    const int32_t left = edge(in), top = edge(in), right = edge(in), bottom = edge(in);
    q[0] = {left, top};
    q[1] = {right, top};
    q[2] = {right, bottom};
    q[3] = {left, bottom};
    RECT clip{edge(in), edge(in), edge(in), edge(in)};
    const bool hasClip = in.flag();
    {
        // A tiny tile over a huge track is a long, valid run: keep each execution short.
        const int64_t span = h.params3[0] == 2 ? int64_t{bottom} - top : int64_t{right} - left;
        const int64_t step = h.params3[0] == 2 ? ht : w;
        if (step > 0 && span / step > 2048) return;
    }
    TileRepeatRender2D(&h.host, q, in.word(), hasClip ? &clip : nullptr, nullptr);
    const int mode = h.params3[0];
    if (!h.host.params1 || !h.host.params3 || mode == 3) {
        require(h.draws.empty());
        return;
    }
    if (mode == 0) {
        require(h.draws.size() == 1);
        return;
    }
    const int32_t step = mode == 1 ? w : ht;
    const int32_t from = mode == 1 ? left : top, to = mode == 1 ? right : bottom;
    if (from >= to || step <= 0) {
        require(h.draws.empty());
        return;
    }
    require(static_cast<int64_t>(h.draws.size()) <= (int64_t{to} - from) / step + 1);
    int64_t at = from;
    for (size_t i = 0; i < h.draws.size(); ++i) {
        const Draw &d = h.draws[i];
        require(d.stretch);
        const int32_t a = mode == 1 ? d.q[0].x : d.q[0].y, b = mode == 1 ? d.q[2].x : d.q[2].y;
        require(a == at && a >= from && a < to);
        require(int64_t{b} - a <= step);
        at = int64_t{a} + step;
        const bool last = i + 1 == h.draws.size();
        if (!last) require(b <= to);
        if (last && b > to) {
            // The tile past the edge is drawn under a clip that ends at the quad.
            require(d.hasClip);
            require(d.clip.right <= right && d.clip.bottom <= bottom);
        }
    }
}

void fuzzFrame(Input &in) {
    Host h;
    const int count = in.byte() % 12;
    for (int i = 0; i < count; ++i) h.sizes.push_back({edge(in), edge(in)});
    for (int32_t &v : h.params1) v = in.small();
    h.track[0] = in.small();
    h.paramsF[0] = in.flag() ? 0.0f : in.real();
    h.host.params1 = in.flag() ? nullptr : h.params1;
    h.host.trackParams = in.flag() ? nullptr : h.track;
    h.host.paramsF = in.flag() ? nullptr : h.paramsF;
    POINT q[4];
    q[0] = {edge(in), edge(in)};
    q[1] = {edge(in), q[0].y};
    q[2] = {q[1].x, edge(in)};
    q[3] = {q[0].x, q[2].y};
    RECT clip{edge(in), edge(in), edge(in), edge(in)};
    ProceduralGenRender2D(&h.host, q, in.word(), in.flag() ? &clip : nullptr, nullptr);
    require(h.draws.size() <= 10);
}

class FillStage : public CStageNull {
  public:
    void FillBuffer(unsigned int, RECT *rect) override {
        require(rect->left >= want.left && rect->right <= want.right);
        require(rect->top >= want.top && rect->bottom <= want.bottom);
        require(rect->left < rect->right && rect->top < rect->bottom);
        if (clip) {
            require(rect->left >= clip->left && rect->right <= clip->right);
            require(rect->top >= clip->top && rect->bottom <= clip->bottom);
        }
        ++fills;
    }
    RECT want{};
    RECT *clip = nullptr;
    int fills = 0;
};

void fuzzFill(Input &in) {
    FillStage stage;
    stage.want = RECT{edge(in), edge(in), edge(in), edge(in)};
    RECT clip{edge(in), edge(in), edge(in), edge(in)};
    stage.clip = in.flag() ? &clip : nullptr;
    Render2DFillColor(stage.want.left, stage.want.top, stage.want.right, stage.want.bottom,
                      in.int32(), stage.clip, &stage);
    require(stage.fills <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    switch (in.byte() % 4) {
        case 0:
            fuzzPath(in);
            break;
        case 1:
            fuzzTiles(in);
            break;
        case 2:
            fuzzFrame(in);
            break;
        default:
            fuzzFill(in);
            break;
    }
    return 0;
}
