// Tests of the procedural host and its generators: the library path rule, the fill callback's
// clipping, the engine's built-in frame generator and the shipped tile-repeat plug-in over a
// recording host block, and the binding of casts to plug-ins from a native-library folder of the
// build tree (Init, Release and Render calls, the per-track word, shared libraries, missing
// entries, the fallback), and the model callbacks of 3D generators with their ray pick.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "content/base/pze_instance.h"
#include "content/stage/pz_procedural.h"
#include "content/stage/pz_special_frames.h"
#include "content/stage/pz_stage.h"
#include "content/stage/pz_stage_neighbours.h"
#include "tests/content/stage/square_model.h"
#include "tests/content/stage/stage_support.h"
#include "tests/content/support/andr_func_stub.h"
#include "tests/content/testlibs/generator_log.h"
#include "tests/content/testlibs/library_folder.h"

// The pointer as the bridge's input layer would report it; the stage reaches it through a weak
// reference, which this definition satisfies.
struct Pointer {
    // The name and signature of the reader below must stay as they are, since the weak reference
    // is resolved by them at link time. All fields zero stands for no button down at the origin,
    // which is the state a test has to leave behind, because the object is global and outlives it.
    int16_t button = 0, x = 0, y = 0;
};
Pointer g_pointer;
// Kept outside the anonymous namespace so that it has external linkage; inside it, the weak
// reference would stay unresolved. The three pointers are written without a null check.
void GetMouseState(int16_t *button, int16_t *x, int16_t *y) {
    *button = g_pointer.button;
    *x = g_pointer.x;
    *y = g_pointer.y;
}

namespace {

// Joins the two parts without adding a separator, so the file name has to bring its own leading
// slash, as in "/libtilerepeat.so".
std::string inLibraryFolder(const char *file) { return std::string(PRISM_TESTLIBS_DIR) + file; }

using tavi::test::content::ScoreList;

// ---- The path rule ----

TEST(GeneratorPath, BaseNameWithoutExtensionInsideTheFolder) {
    // Both kinds of slash end a folder part, and just the last extension is dropped: "a/b/c.x.dll"
    // gives the base "c.x.dll", then "c.x", then "/n/libc.x.so". By the same rule ".." loses its
    // last dot and becomes "lib" + "." + ".so", a plain file name inside the folder, so a name
    // can't climb out of it. ".dll" has nothing left before its extension and is refused.
    struct Case {
        const char *name;
        const char *want;  // null: opens nothing
    } cases[] = {
        {"tilerepeat", "/n/libtilerepeat.so"},
        {"plugins\\tilerepeat.dll", "/n/libtilerepeat.so"},
        {"a/b/c.x.dll", "/n/libc.x.so"},
        {"/abs/path/gen.dll", "/n/libgen.so"},
        {"..", "/n/lib..so"},
        {"../../etc/evil.so", "/n/libevil.so"},
        {"dir/sub/", nullptr},  // the base name keeps its trailing separator
        {"x\\", nullptr},
        {".dll", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const Case &c : cases) {
        // Left uninitialised on purpose of the check below: the comparison with "" for a refused
        // name holds only if the function terminates the buffer on failure too.
        char out[kGeneratorPathSize];
        const bool ok = buildGeneratorPath("/n", c.name, out, sizeof out);
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(ok, c.want != nullptr);
        EXPECT_STREQ(out, c.want ? c.want : "");
    }
}

TEST(GeneratorPath, ANameThatDoesNotFitOpensNothing) {
    // The name alone fills the buffer, leaving no room for the folder, the prefix or the
    // terminator. The result has to be a refusal with an empty string, not a shortened path that
    // might name another library.
    std::string longName(kGeneratorPathSize, 'a');
    char out[kGeneratorPathSize];
    EXPECT_FALSE(buildGeneratorPath("/n", longName.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");
    // Exactly filling the buffer with its terminator fits.
    std::string fits(kGeneratorPathSize - 1 - std::strlen("/n/lib.so"), 'b');
    // "/n/lib.so" takes 9 characters, so the name has kGeneratorPathSize - 10 and the whole path
    // kGeneratorPathSize - 1, with the last byte for the terminator. One character more would have
    // to fail.
    EXPECT_TRUE(buildGeneratorPath("/n", fits.c_str(), out, sizeof out));
    EXPECT_EQ(std::strlen(out), kGeneratorPathSize - 1);
}

// ---- The fill callback ----

class FillStage : public CStageNull {
  public:
    // Stores the rectangle by value, because the pointer is only good for the length of the call
    // and the test reads the record afterwards.
    void FillBuffer(unsigned int colour, RECT *rect) override { fills.push_back({colour, *rect}); }
    struct Fill {
        unsigned colour;
        RECT rect;
    };
    std::vector<Fill> fills;
};

TEST(GeneratorFill, FillsOnlyTheRectangleInsideItsClip) {
    struct Case {
        RECT rect;
        bool hasClip;
        RECT clip;
        bool fills;
        // Read only for rows whose fills flag is true; the other rows leave it zero.
        RECT want;
    } cases[] = {
        {{0, 0, 10, 10}, false, {}, true, {0, 0, 10, 10}},
        {{0, 0, 10, 10}, true, {5, 2, 20, 8}, true, {5, 2, 10, 8}},
        {{0, 0, 10, 10}, true, {20, 20, 30, 30}, false, {}},  // disjoint clip
        {{10, 10, 0, 0}, false, {}, false, {}},               // inverted
        {{10, 10, 0, 0}, true, {-5, -5, 50, 50}, false, {}},
        {{0, 0, 0, 10}, false, {}, false, {}},  // empty
    };
    for (const Case &c : cases) {
        // A fresh stage for each row, so that the count and the entry at index 0 belong to this
        // row alone.
        FillStage stage;
        RECT clip = c.clip;
        // The fill is the overlap of both rectangles: the larger left and top, the smaller right
        // and bottom. For {0, 0, 10, 10} under {5, 2, 20, 8} that is {5, 2, 10, 8}. An inverted
        // rectangle isn't turned round, so it stays empty even under a clip that covers it, and an
        // empty overlap must not reach FillBuffer at all.
        Render2DFillColor(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, 0xFF00FF00,
                          c.hasClip ? &clip : nullptr, &stage);
        ASSERT_EQ(stage.fills.size(), c.fills ? 1u : 0u);
        if (!c.fills) continue;
        EXPECT_EQ(stage.fills[0].colour, 0xFF00FF00u);
        const RECT &r = stage.fills[0].rect;
        EXPECT_EQ(r.left, c.want.left);
        EXPECT_EQ(r.top, c.want.top);
        EXPECT_EQ(r.right, c.want.right);
        EXPECT_EQ(r.bottom, c.want.bottom);
    }
}

// ---- A recording host block for calling generators directly ----

struct Draw {
    // One bitmap draw as the generator asked for it. p0 is the top left corner and p2 the bottom
    // right one; the other two corners are not kept. The clip is meaningful only while hasClip is
    // true and is zero otherwise.
    int32_t cast;
    bool stretch;
    POINT p0, p2;
    bool hasClip;
    RECT clip;
};

// Stands in for both the host block and the stage behind it. The block points into this object's
// own arrays, so a Recorder must not be copied or moved: the copy's block would still point at the
// first one's parameters. Only the two bitmap callbacks are set, so a generator under test can't
// use the others.
struct Recorder {
    PROCEDURAL_HOST host{};
    std::vector<int32_t> sizeQueries;
    std::vector<Draw> draws;
    // Bitmap sizes by cast index; a cast outside reports 0 x 0.
    std::vector<POINT> sizes;
    int32_t params1[9] = {};
    int32_t params3[1] = {};
    float paramsF[1] = {};
    // -1 lies outside any size table, so no label is drawn until a test stores a cast index here.
    int32_t track[1] = {-1};

    Recorder() {
        // The stage pointer carries the recorder itself. The callbacks are lambdas without
        // captures, as they must convert to plain function pointers, and they find their recorder
        // by casting the last argument back. This holds as long as the generator merely passes the
        // pointer on and never looks inside it.
        host.stage = reinterpret_cast<CStage *>(this);
        host.params1 = params1;
        host.params3 = params3;
        host.paramsF = paramsF;
        host.trackParams = track;
        host.GetBitmapSize = [](int32_t cast, int32_t *w, int32_t *h, CStage *s) {
            auto *self = reinterpret_cast<Recorder *>(s);
            // Logged before the range check, so queries for missing casts count as well; the test
            // without parameter blocks relies on this when it expects ten.
            self->sizeQueries.push_back(cast);
            *w = *h = 0;
            if (cast >= 0 && cast < static_cast<int32_t>(self->sizes.size())) {
                *w = self->sizes[cast].x;
                *h = self->sizes[cast].y;
            }
        };
        host.Render2DBitmap = [](int32_t cast, bool stretch, POINT *q, uint32_t, uint32_t *,
                                 RECT *clip, CStage *s) {
            auto *self = reinterpret_cast<Recorder *>(s);
            // A cast without a size is treated as not drawn, so the list shows what would become
            // visible, not every call made.
            if (cast < 0 || cast >= static_cast<int32_t>(self->sizes.size())) return;
            POINT p2 = q[2];
            // Without stretching a bitmap keeps its own size and the quad gives just its position,
            // so the far corner is worked out here. A 10 x 4 label at (55, 48) therefore ends at
            // (65, 52), whatever the quad's other corners say.
            if (!stretch) p2 = {q[0].x + self->sizes[cast].x, q[0].y + self->sizes[cast].y};
            self->draws.push_back(
                {cast, stretch, q[0], p2, clip != nullptr, clip ? *clip : RECT{}});
        };
    }
};

// Corners run top left, top right, bottom right, bottom left, so index 2 is opposite index 0. The
// recorder and the expectations depend on this order.
void quadOf(POINT *q, int l, int t, int r, int b) {
    q[0] = {l, t};
    q[1] = {r, t};
    q[2] = {r, b};
    q[3] = {l, b};
}

// ---- The built-in frame generator ----

TEST(BuiltInGenerator, NinePiecesEndWhereTheCornerSizesPutThem) {
    // Unequal sizes make it visible which corner an edge is measured from; with equal ones many
    // mistakes would give the same numbers.
    Recorder r;
    // Casts 0-8 the pieces, 9 the label; unequal corners.
    r.sizes = {{4, 3}, {6, 5}, {7, 2}, {5, 8}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {10, 4}};
    for (int i = 0; i < 9; ++i) r.params1[i] = i;
    r.track[0] = 9;
    POINT q[4];
    quadOf(q, 10, 20, 110, 80);
    ProceduralGenRender2D(&r.host, q, 0xFF, nullptr, nullptr);
    // Each cast is measured once, in index order, with the label last.
    const std::vector<int32_t> queries = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(r.sizeQueries, queries);
    struct Want {
        int cast;
        bool stretch;
        // Worked from the track 10..110 by 20..80. Corner 1 is 6 wide and starts at 110 - 6 = 104;
        // corner 3 is 8 high and starts at 80 - 8 = 72. The top edge runs between corners 0 and 1,
        // from 10 + 4 = 14 to 104. The label, 10 x 4 with a placement of 0, is centred: 10 + (100
        // - 10) / 2 = 55 and 50 - 2 = 48. The rows are compared by index, so the drawing order
        // counts: corners, edges, middle, and the label on top.
        int x0, y0, x2, y2;
    } want[] = {
        {0, false, 10, 20, 14, 23}, {1, false, 104, 20, 110, 25}, {2, false, 103, 78, 110, 80},
        {3, false, 10, 72, 15, 80}, {4, true, 14, 20, 104, 23},   {5, true, 15, 72, 104, 80},
        {6, true, 10, 23, 14, 72},  {7, true, 106, 25, 110, 78},  {8, true, 14, 23, 105, 72},
        {9, false, 55, 48, 65, 52},
    };
    ASSERT_EQ(r.draws.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const Draw &d = r.draws[i];
        EXPECT_EQ(d.cast, want[i].cast);
        EXPECT_EQ(d.stretch, want[i].stretch);
        EXPECT_EQ(d.p0.x, want[i].x0);
        EXPECT_EQ(d.p0.y, want[i].y0);
        EXPECT_EQ(d.p2.x, want[i].x2);
        EXPECT_EQ(d.p2.y, want[i].y2);
    }
}

TEST(BuiltInGenerator, NarrowTrackMissingCastsAndPlacement) {
    {
        Recorder r;  // narrower than w0 + w1: corners, side edges and the label only
        // All pieces are 8 x 8, so the two upper corners need 16 and the track has 12. The pieces
        // that span the space between left and right, 4, 5 and 8, have no width left and drop out.
        // The height of 40 is ample, so side edges 6 and 7 remain.
        r.sizes = std::vector<POINT>(10, POINT{8, 8});
        for (int i = 0; i < 9; ++i) r.params1[i] = i;
        r.track[0] = 9;
        POINT q[4];
        quadOf(q, 0, 0, 12, 40);
        ProceduralGenRender2D(&r.host, q, 0xFF, nullptr, nullptr);
        std::vector<int32_t> drawn;
        for (const Draw &d : r.draws) drawn.push_back(d.cast);
        EXPECT_EQ(drawn, (std::vector<int32_t>{0, 1, 2, 3, 6, 7, 9}));
    }
    {
        Recorder r;  // all nine missing: the label alone, placed at left + 0.5 x width
        r.sizes = {{20, 6}};
        // Casts 50 to 58 lie outside a table of one entry and report 0 x 0, which must count as
        // missing and not as an error that stops the label.
        for (int i = 0; i < 9; ++i) r.params1[i] = 50 + i;
        r.track[0] = 0;
        r.paramsF[0] = 0.5f;
        POINT q[4];
        quadOf(q, 10, 0, 110, 20);
        ProceduralGenRender2D(&r.host, q, 0xFF, nullptr, nullptr);
        ASSERT_EQ(r.draws.size(), 1u);
        // A placement other than 0 sets the label's left edge, not its centre: 10 + 0.5 x 100 =
        // 60. Vertically it stays centred: 10 - 6 / 2 = 7.
        EXPECT_EQ(r.draws[0].p0.x, 60);
        EXPECT_EQ(r.draws[0].p0.y, 7);
        r.draws.clear();
        r.track[0] = 40;  // label missing too: nothing
        ProceduralGenRender2D(&r.host, q, 0xFF, nullptr, nullptr);
        EXPECT_TRUE(r.draws.empty());
    }
    {
        Recorder r;  // no blocks at all: nothing drawn, nothing read out of bounds
        // Cast 0 exists here on purpose. If a missing block were read as zeros, every piece would
        // resolve to cast 0 and be drawn, so the empty draw list shows that no index is made up.
        // The ten size queries still take place.
        r.sizes = {{20, 6}};
        r.host.params1 = nullptr;
        r.host.paramsF = nullptr;
        r.host.trackParams = nullptr;
        POINT q[4];
        quadOf(q, 0, 0, 100, 100);
        ProceduralGenRender2D(&r.host, q, 0xFF, nullptr, nullptr);
        EXPECT_TRUE(r.draws.empty());
        EXPECT_EQ(r.sizeQueries.size(), 10u);
    }
}

// ---- The shipped tile-repeat plug-in, loaded as the host loads it ----

struct TileLib {
    // Opens the library for the life of the object. If opening or the lookup fails the pointers
    // stay null, so a test has to assert on them before use. The render pointer is dead once the
    // destructor has closed the handle, and a copy would close the same handle again.
    TileLib() {
        handle = dlopen(inLibraryFolder("/libtilerepeat.so").c_str(), RTLD_LAZY);
        if (handle)
            render =
                reinterpret_cast<ProceduralGenRender2DFn>(dlsym(handle, "ProceduralGenRender2D"));
    }
    ~TileLib() {
        if (handle) dlclose(handle);
    }
    void *handle = nullptr;
    ProceduralGenRender2DFn render = nullptr;
};

TEST(TileRepeat, ExportsTheGeneratorEntriesButNoRender3D) {
    TileLib lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    for (const char *name :
         {"ProceduralGenInit", "ProceduralGenRelease", "ProceduralGenRender2D", "PosCopy13"})
        EXPECT_NE(dlsym(lib.handle, name), nullptr) << name;
    // A missing export is a valid state, as the host tells 2D from 3D generators by the entries it
    // finds.
    EXPECT_EQ(dlsym(lib.handle, "ProceduralGenRender3D"), nullptr);
    auto pos = reinterpret_cast<PosCopy13Fn>(dlsym(lib.handle, "PosCopy13"));
    // Only the two opposite corners are given. PosCopy13 completes the rectangle: corner 1 takes x
    // from corner 2 and y from corner 0, giving (7, 2), and corner 3 the reverse, giving (1, 9).
    POINT q[4] = {{1, 2}, {}, {7, 9}, {}};
    pos(q);
    EXPECT_EQ(q[1].x, 7);
    EXPECT_EQ(q[1].y, 2);
    EXPECT_EQ(q[3].x, 1);
    EXPECT_EQ(q[3].y, 9);
}

TEST(TileRepeat, TilesAndTheirClips) {
    TileLib lib;
    ASSERT_NE(lib.render, nullptr);
    struct Case {
        const char *what;
        // Stored in params3[0]. In these rows 1 repeats across, 2 repeats down, 0 stretches one
        // copy over the track and 3 draws nothing.
        int mode;
        POINT size;
        RECT track;
        bool hasClip;
        RECT clip;
        // Each draw: x0, y0, x2, y2 and whether it got the last-tile clip R (else the caller's).
        std::vector<std::vector<int>> draws;
        // The clip expected for draws flagged 1. With 30 wide tiles on a track of 100 the fourth
        // covers 90 to 120, so it alone is cut at 100. A caller's clip is narrowed, not replaced:
        // {-10, -5, 300, 300} becomes {-10, -5, 100, 20}. Four tiles of 25 end exactly at 100 and
        // need no extra clip. In the int32 row the second tile would end at 2^31, one above
        // INT32_MAX, so its edge is held at INT32_MAX and it still counts as cut.
        RECT last;
    } cases[] = {
        {"across, last tile clipped",
         1,
         {30, 20},
         {0, 0, 100, 20},
         false,
         {},
         {{0, 0, 30, 20, 0}, {30, 0, 60, 20, 0}, {60, 0, 90, 20, 0}, {90, 0, 120, 20, 1}},
         {0, 0, 100, 20}},
        {"across, exact fit",
         1,
         {25, 20},
         {0, 0, 100, 20},
         false,
         {},
         {{0, 0, 25, 20, 0}, {25, 0, 50, 20, 0}, {50, 0, 75, 20, 0}, {75, 0, 100, 20, 0}},
         {}},
        {"across, wide clip narrowed for the last tile",
         1,
         {60, 10},
         {0, 0, 100, 20},
         true,
         {-10, -5, 300, 300},
         {{0, 0, 60, 20, 0}, {60, 0, 120, 20, 1}},
         {-10, -5, 100, 20}},
        {"down",
         2,
         {5, 8},
         {0, 0, 40, 20},
         false,
         {},
         {{0, 0, 40, 8, 0}, {0, 8, 40, 16, 0}, {0, 16, 40, 24, 1}},
         {0, 0, 40, 20}},
        {"down, track 0 tall", 2, {5, 8}, {0, 10, 40, 10}, false, {}, {}, {}},
        {"stretch", 0, {5, 8}, {3, 4, 50, 60}, false, {}, {{3, 4, 50, 60, 0}}, {}},
        {"mode 3", 3, {5, 8}, {0, 0, 40, 20}, false, {}, {}, {}},
        {"zero width repeats nothing", 1, {0, 8}, {0, 0, 40, 20}, false, {}, {}, {}},
        {"zero height repeats nothing", 2, {8, 0}, {0, 0, 40, 20}, false, {}, {}, {}},
        {"edge beyond int32",
         1,
         {1 << 30, 8},
         {0, 0, INT32_MAX, 20},
         false,
         {},
         {{0, 0, 1 << 30, 20, 0}, {1 << 30, 0, INT32_MAX, 20, 1}},
         {0, 0, INT32_MAX, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        // The recorder draws only known casts: cast 0 with the case's size.
        r.sizes = {c.size};
        r.params1[0] = 0;
        r.params3[0] = c.mode;
        RECT clip = c.clip;
        POINT q[4];
        quadOf(q, c.track.left, c.track.top, c.track.right, c.track.bottom);
        lib.render(&r.host, q, 0x80, c.hasClip ? &clip : nullptr, nullptr);
        // One size query for each render, also in the modes that have no use for the size or draw
        // nothing.
        EXPECT_EQ(r.sizeQueries.size(), 1u);
        ASSERT_EQ(r.draws.size(), c.draws.size());
        for (size_t i = 0; i < c.draws.size(); ++i) {
            SCOPED_TRACE(i);
            const Draw &d = r.draws[i];
            const std::vector<int> &w = c.draws[i];
            // Tiles are drawn stretched even when repeated, since each one fills the track in the
            // other direction: a 60 x 10 bitmap repeated across a track 20 high is drawn 60 x 20.
            EXPECT_TRUE(d.stretch);
            EXPECT_EQ(d.p0.x, w[0]);
            EXPECT_EQ(d.p0.y, w[1]);
            EXPECT_EQ(d.p2.x, w[2]);
            EXPECT_EQ(d.p2.y, w[3]);
            // A draw has a clip either because it is the cut last tile or because the caller
            // passed one; the earlier tiles must get the caller's clip unchanged.
            const bool wantClip = w[4] || c.hasClip;
            ASSERT_EQ(d.hasClip, wantClip);
            const RECT want = w[4] ? c.last : c.clip;
            if (wantClip) {
                EXPECT_EQ(d.clip.left, want.left);
                EXPECT_EQ(d.clip.top, want.top);
                EXPECT_EQ(d.clip.right, want.right);
                EXPECT_EQ(d.clip.bottom, want.bottom);
            }
        }
    }
}

TEST(TileRepeat, NullBlocksDrawNothing) {
    TileLib lib;
    ASSERT_NE(lib.render, nullptr);
    // Removes params1 first, then params3. The block that remains holds zeros, which mean cast 0
    // and mode 0 and would draw one stretched copy, so an empty list shows that a null block is
    // not taken for zeros.
    for (int which = 0; which < 2; ++which) {
        Recorder r;
        r.sizes = {{10, 10}};
        (which ? r.host.params3 : r.host.params1) = nullptr;
        POINT q[4];
        quadOf(q, 0, 0, 100, 20);
        lib.render(&r.host, q, 0x80, nullptr, nullptr);
        EXPECT_TRUE(r.draws.empty());
    }
}

// ---- Binding casts to plug-ins ----

using LibraryFolder = tavi::test::content::TestLibraryFolder;

// Binds cast records to real libraries. A test adds its records, calls bindAll once, and then
// works with bound(j) and log(j). The instance has to be the thread's globals before any cast is
// bound, and the bindings are released before that link is cut.
class Binding : public ::testing::Test {
  protected:
    void SetUp() override {
        instance.callbacks = &folder;
        SetThreadGlobals(&instance);
    }
    void TearDown() override {
        // A test that has released a binding itself sets the record's pointer to null, so
        // ReleaseProcedural is called with null here and has to accept it.
        for (PROCEDURALDATA &r : records) ReleaseProcedural(static_cast<CProcedural *>(r.binding));
        SetThreadGlobals(nullptr);
    }
    // The records live in a deque because adding to its end leaves earlier elements in place; in a
    // vector, references returned before would dangle. The name is kept as a pointer and has to
    // outlive the record, which the string literals do. An owner of -1 means that the cast names
    // no other cast's library.
    PROCEDURALDATA &add(const char *name, int owner = -1) {
        records.emplace_back();
        PROCEDURALDATA &r = records.back();
        r.pluginName = const_cast<char *>(name);
        r.libraryIndex = static_cast<int16_t>(owner);
        return r;
    }
    // The table is filled completely before the first cast is bound, so that an owner index can be
    // checked against the full count. Calling this twice would append the same pointers again, and
    // records added later stay unbound.
    void bindAll() {
        for (PROCEDURALDATA &r : records) pointers.push_back(&r);
        stage.casts.procedurals = pointers.data();
        stage.casts.proceduralCount = static_cast<int32_t>(pointers.size());
        for (size_t j = 0; j < records.size(); ++j)
            CreateCProcedural(&stage, &records[j], static_cast<int>(j));
    }
    CProcedural *bound(size_t j) { return static_cast<CProcedural *>(records[j].binding); }
    // The calls are kept in a vector inside the plug-in and fetched through an exported function,
    // so the reference is valid only while the library is open. Casts that use the same library
    // share one log, which may already hold calls, hence the clear() in the tests before they
    // count.
    std::vector<GeneratorCall> &log(size_t j) {
        auto fn = reinterpret_cast<void *(*)()>(dlsym(bound(j)->library, "recordingGeneratorLog"));
        return *static_cast<std::vector<GeneratorCall> *>(fn());
    }

    LibraryFolder folder;
    PZE_INSTANCE instance{};
    CStageNull stage;
    std::deque<PROCEDURALDATA> records;
    std::vector<PROCEDURALDATA *> pointers;
};

TEST_F(Binding, ARecordingPluginSeesInitRenderAndReleaseWithItsWord) {
    add("plugins\\recordgen.dll");
    bindAll();
    CProcedural *b = bound(0);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->library, nullptr);
    ASSERT_EQ(b->usable, 1);
    // A 2D plug-in is usable without a 3D entry.
    EXPECT_EQ(b->render3D, nullptr);
    auto &calls = log(0);
    calls.clear();
    int32_t block[2] = {7, 8};
    const int32_t word = BindProceduralTrack(b, 3, block);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].castIndex, 3);
    EXPECT_EQ(calls[0].userData, 0);
    EXPECT_EQ(calls[0].trackParams, block);
    // The word comes from the plug-in. The host attaches no meaning to it and has to hand it back
    // for the track's later calls.
    EXPECT_EQ(word, 1001);
    ReleaseProceduralTrack(b, word);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].entry, 'R');
    EXPECT_EQ(calls[1].castIndex, 0);
    EXPECT_EQ(calls[1].userData, word);
    // The release call carries the word in two places, as the user data and as the left edge of
    // the clip, while the cast index is 0 and there is no parameter block.
    EXPECT_EQ(calls[1].clip.left, word);
    EXPECT_EQ(calls[1].trackParams, nullptr);
}

TEST_F(Binding, MissingLibraryFallsBackAndAPluginWithoutReleaseIsNeverCalled) {
    add("nosuchgen.dll");
    add(nullptr);
    add("norelease");
    bindAll();
    // A library that can't be found and a record without a name end the same way: no handle, but a
    // usable binding that draws with the built-in frame generator.
    for (int j : {0, 1}) {
        ASSERT_NE(bound(j), nullptr);
        EXPECT_EQ(bound(j)->library, nullptr);
        EXPECT_EQ(bound(j)->usable, 1);
        EXPECT_EQ(bound(j)->render2D, &ProceduralGenRender2D);
    }
    CProcedural *b = bound(2);
    ASSERT_NE(b->library, nullptr);
    // Here the library did open, so the built-in generator doesn't step in. Without a release
    // entry the plug-in could never free what its Init made, so the whole binding is unusable:
    // binding a track yields the word 0, and a release does nothing even with the nonzero word 5.
    EXPECT_EQ(b->usable, 0);
    auto &calls = log(2);
    calls.clear();
    EXPECT_EQ(BindProceduralTrack(b, 1, nullptr), 0);
    ReleaseProceduralTrack(b, 5);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Binding, CastsOfOneOwnerShareOneOpenLibrary) {
    add("recordgen");
    add("ignored", 0);
    add("recordgen", 7);  // outside the table: opens its own
    add("recordgen", 3);  // itself: opens its own
    bindAll();
    // Sharing is checked through libraryOwner and not by comparing handles alone, because dlopen
    // returns the same handle for a library that is already open. Cast 1 borrows from cast 0 and
    // its own name is never opened; index 7 is beyond the four records and cast 3 names itself, so
    // both open the library on their own.
    EXPECT_EQ(bound(0)->libraryOwner, -1);
    EXPECT_EQ(bound(1)->libraryOwner, 0);
    EXPECT_EQ(bound(1)->library, bound(0)->library);
    EXPECT_EQ(bound(2)->libraryOwner, -1);
    EXPECT_EQ(bound(3)->libraryOwner, -1);
    // Cast 0, the owner, goes first, so cast 1 is released after the handle it borrowed has been
    // given back and must not close it again.
    for (PROCEDURALDATA &r : records) {
        ReleaseProcedural(static_cast<CProcedural *>(r.binding));
        r.binding = nullptr;
    }
    // RTLD_NOLOAD returns a handle only if the library is still in memory. Null therefore shows
    // that each of the three opens was matched by one close.
    EXPECT_EQ(dlopen(inLibraryFolder("/librecordgen.so").c_str(), RTLD_LAZY | RTLD_NOLOAD),
              nullptr);
}

TEST_F(Binding, TwoDDrawConvertsToWindowPixelsAndFiltersThePress) {
    add("recordgen");
    bindAll();
    ScoreList scores;
    for (int t = 0; t < 2; ++t) {
        RENDERSCORE &rs = scores.add(kTrackTypeProcedural2D, 0);
        const int32_t q[8] = {10, 10, 50, 10, 50, 30, 10, 30};
        std::memcpy(rs.quad, q, sizeof q);
        rs.renderFlags = 0xFF;
    }
    static RECT clip{0, 0, 20, 20};
    scores[1].clipRect = &clip;
    scores.attach(stage);
    stage.stageWidth = 100;
    stage.stageHeight = 50;
    stage.screenWidth = 200;
    stage.screenHeight = 100;
    stage.screenOffsetX = 5;
    stage.screenOffsetY = 0;
    CProceduralFrame f0(&stage, 0, nullptr, -1), f1(&stage, 1, nullptr, -1);
    stage.frameTable[0] = &f0;
    stage.frameTable[1] = &f1;
    auto &calls = log(0);
    // Drops what creating the frames logged, so that the indices below count draws alone.
    calls.clear();
    stage.pickedProcedural = 1;
    Render2DProcedural(&stage, 0);
    Render2DProcedural(&stage, 1);
    ASSERT_EQ(calls.size(), 2u);
    // The window is twice the stage in both directions and shifted right by 5, so x = 10 becomes
    // 10 x 2 + 5 = 25, x = 50 becomes 105 and y = 30 becomes 60. The clip takes the same path: 20
    // gives 45 across and 40 down.
    EXPECT_EQ(calls[0].quad[0].x, 25);
    EXPECT_EQ(calls[0].quad[2].x, 105);
    EXPECT_EQ(calls[0].quad[2].y, 60);
    EXPECT_FALSE(calls[0].hasClip);
    EXPECT_EQ(calls[0].focused, 0);
    EXPECT_EQ(calls[1].focused, 1);
    ASSERT_TRUE(calls[1].hasClip);
    EXPECT_EQ(calls[1].clip.right, 45);
    EXPECT_EQ(calls[1].clip.bottom, 40);
    // The pick works in stage coordinates, not window pixels. The left and top edges belong to the
    // quad 10..50, the right edge does not, so 10 hits and 50 misses.
    EXPECT_TRUE(GetPickedProcedural(10, 10, &stage, 0));
    EXPECT_FALSE(GetPickedProcedural(50, 10, &stage, 0));
    // A stage of no size draws nothing and still keeps the pick rectangle.
    stage.stageWidth = 0;
    Render2DProcedural(&stage, 0);
    EXPECT_EQ(calls.size(), 2u);
    // The stage belongs to the fixture and outlives these local frames, so its table must not keep
    // pointing at them.
    stage.frameTable[0] = stage.frameTable[1] = nullptr;
}

TEST_F(Binding, APressReachesGeneratorsFromTheSecondCallThatSeesIt) {
    add("recordgen");
    bindAll();
    ScoreList scores;
    for (int t = 0; t < 2; ++t) {
        RENDERSCORE &rs = scores.add(kTrackTypeProcedural2D, 0);
        const int32_t q[8] = {0, 0, 10, 0, 10, 10, 0, 10};
        std::memcpy(rs.quad, q, sizeof q);
    }
    scores.attach(stage);
    // Stage and window of equal size make the conversion one to one, which leaves the button as
    // the one thing that changes between calls.
    stage.stageWidth = stage.stageHeight = stage.screenWidth = stage.screenHeight = 10;
    CProceduralFrame f0(&stage, 0, nullptr, -1), f1(&stage, 1, nullptr, -1);
    stage.frameTable[0] = &f0;
    stage.frameTable[1] = &f1;
    auto &calls = log(0);
    calls.clear();
    g_pointer = {1, 3, 4};
    for (int frame = 0; frame < 2; ++frame)
        for (int t = 0; t < 2; ++t) Render2DProcedural(&stage, t);
    // Also needed for later tests, since the pointer is global.
    g_pointer = {};
    Render2DProcedural(&stage, 0);
    ASSERT_EQ(calls.size(), 5u);
    // The first call that sees the button down still reports 0; the next reports 1, even though it
    // is another track in the same frame. So the state is shared by the tracks and counted in
    // calls, not frames. Letting go has no such delay.
    const int16_t want[] = {0, 1, 1, 1, 0};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(calls[i].pressed, want[i]) << i;
    stage.frameTable[0] = stage.frameTable[1] = nullptr;
}

// A text object that records the positioned draw with its render record.
class TextRecorder : public CText {
  public:
    int ChangeTextProperty(TEXTDATA *) override { return 0; }
    // Overriding one overload hides the others of the same name, which the using declaration below
    // brings back. The record is kept as a pointer, since the test compares its identity.
    void RenderTRText(int x, int y, uint32_t flags, uint32_t *, RECT *, RENDERSCORE *rs) override {
        drawn.push_back({x, y, flags, rs});
    }
    using CText::RenderTRText;
    struct Drawn {
        int x, y;
        uint32_t flags;
        RENDERSCORE *record;
    };
    std::vector<Drawn> drawn;
};

TEST_F(Binding, TextAndStageSizeCallbacks) {
    add(nullptr);
    bindAll();
    // The record has no plug-in, so this is the block of the built-in generator: the host
    // callbacks are in place whichever generator is bound.
    PROCEDURAL_HOST &h = bound(0)->host;
    TextRecorder text;
    text.width = 30;
    text.height = 11;
    TEXTDATA texts[2] = {};
    texts[0].textObject = &text;
    texts[1].textObject = &text;
    texts[1].style = kTextFixedSize;
    TEXTDATA *table[2] = {&texts[0], &texts[1]};
    stage.casts.texts = table;
    stage.casts.textCount = 2;
    stage.stageWidth = 100;
    stage.stageHeight = 100;
    stage.screenWidth = 250;
    stage.screenHeight = 300;
    struct Case {
        int cast;
        int32_t stageW;
        int32_t w, h;
    } cases[] = {
        {0, 100, 75, 27},  // scaled by the smaller factor, 2.5, truncated
        {1, 100, 30, 11},  // fixed size: unscaled
        {0, 0, 0, 0},      // a stage of no size
        {2, 100, 0, 0},    // outside the table
        {-1, 100, 0, 0},
    };
    for (const Case &c : cases) {
        stage.stageWidth = c.stageW;
        // Starting from -1 shows that a size of 0 was really written and not just left over. The
        // window gives factors of 2.5 across and 3 down; with the smaller one, 30 x 11 becomes 75
        // x 27.5, cut to 75 x 27.
        int32_t w = -1, hgt = -1;
        h.GetTextSize(c.cast, &w, &hgt, h.stage);
        EXPECT_EQ(w, c.w) << c.cast;
        EXPECT_EQ(hgt, c.h) << c.cast;
    }
    stage.stageWidth = 100;
    RENDERSCORE current{};
    stage.currentRenderScore = &current;
    h.Render2DText(0, 5, 6, 0x80, nullptr, nullptr, h.stage);
    // Cast 9 is outside the text table and must be skipped quietly, so one draw remains. That draw
    // gets the stage's current render record, as the generator has no way to pass one.
    h.Render2DText(9, 5, 6, 0x80, nullptr, nullptr, h.stage);
    ASSERT_EQ(text.drawn.size(), 1u);
    EXPECT_EQ(text.drawn[0].x, 5);
    EXPECT_EQ(text.drawn[0].record, &current);

    int32_t ww = 0, wh = 0;
    // The first two pointers take the stage size, the last two the window size. Each may be null,
    // and a generator can ask for just the value it needs.
    h.GetStageSize(nullptr, nullptr, &ww, &wh, h.stage);
    EXPECT_EQ(ww, 250);
    EXPECT_EQ(wh, 300);
    int32_t sw = 0;
    h.GetStageSize(&sw, nullptr, nullptr, nullptr, h.stage);
    EXPECT_EQ(sw, 100);
    // The property query and the model callbacks are harmless with any arguments.
    int32_t untouched = 42;
    h.GetCastProperty(-5, 99, &untouched, h.stage);
    EXPECT_EQ(untouched, 42);
    MATERIAL_PARAM m{};
    EXPECT_EQ(h.GetModelMaterial(0, 0, &m, h.stage), 0);
}

// ---- Models for 3D generators ----

// A stage without drawing that records each sector draw with the shared model frame's state.
class ModelStage : public CStageNull {
  public:
    // The frame, the sector's material and the fog state are shared and put back or changed after
    // a draw, so their values are copied at the moment of the call. The pointers serve to compare
    // identity; reading through them later would show the restored state.
    struct Draw {
        CModelFrame *frame;
        CSector *sector;
        CTexture *texture;
        bool backPass;
        int32_t cast, track;
        RENDERSCORE *record;
        CFrame *parent;
        MATRIX world, transView, glModelView;
        COLORVALUE diffuse, specular, emissive;
        float power;
        uint8_t fog;
    };
    void DrawSector(CModelFrame *f, CSector *s, CTexture *t, CTexture *, bool back) override {
        draws.push_back({f, s, t, back, f->castIndex, f->trackIndex, f->renderScore(), f->parent,
                         f->worldMatrix, f->transView, f->glModelView, s->material->diffuse,
                         s->material->specular, s->material->emissive, s->material->specularPower,
                         fogSector});
    }
    std::vector<Draw> draws;
};

using Square = tavi::test::content::SquareModel<CModel, CSector, CMaterial>;

// Compares element by element with a small absolute tolerance, because products of matrices carry
// rounding errors.
bool sameMatrix(const MATRIX &a, const MATRIX &b) {
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > 1e-5f) return false;
    return true;
}

// Model casts 0 (the square) and 1 (a record without a model), and the shared model frame.
class ModelCallbacks : public ::testing::Test {
  protected:
    void SetUp() override {
        table[0] = &square.data;
        table[1] = &empty;
        stage.casts.models = table;
        stage.casts.modelCount = 2;
        // The one frame that model draws of all generators borrow in turn. The fixture owns it and
        // deletes it in TearDown.
        stage.workModelFrame = new CModelFrame(&stage);
        texture.stageObject = &recorded;
        textures[0] = &texture;
        stage.casts.textures = textures;
        stage.casts.textureCount = 1;
    }
    void TearDown() override {
        delete stage.workModelFrame;
        stage.workModelFrame = nullptr;
        // The recording texture is a member of the fixture, not something the bitmap record owns,
        // so the link is cut before both go away.
        texture.stageObject = nullptr;
    }
    // Picks the square at `world` with the ray from (x, y, 0) along +z.
    bool pick(const MATRIX &world, float x, float y, float minimum = 1, float nearest = 1e30f) {
        stage.proceduralPick = {};
        stage.proceduralPick.nearest = nearest;
        stage.proceduralPick.minimum = minimum;
        stage.proceduralPick.origin = {x, y, 0};
        stage.proceduralPick.direction = {0, 0, 1};
        stage.proceduralPick.model = -1;
        MATRIX w = world;
        Pick3DModel(0, 0, nullptr, &w, &stage);
        return stage.proceduralPick.hit;
    }

    Square square;
    MODELDATA empty{};
    MODELDATA *table[2] = {};
    BMPDATA texture{};
    BMPDATA *textures[1] = {};
    tavi::test::content::RecordingTexture recorded;
    ModelStage stage;
};

TEST_F(ModelCallbacks, MaterialOfASectorAndNoneForMissingModels) {
    square.material.specular = {0.5f, 0.5f, 0.5f, 1};
    square.material.emissive = {0.25f, 0, 0, 1};
    square.material.specularPower = 7;
    TEXSLOT slot{};
    slot.texture = 4;
    struct Case {
        int cast, sector;
        TEXSLOT *first;
        // The return value is the model's number of sectors, not a success flag. It is 1 even for
        // a sector index outside the model, and 0 only when there is no model, so a generator can
        // use it to find its loop limit.
        int32_t count;
        bool filled;
        int32_t texture;
    } cases[] = {
        {0, 0, nullptr, 1, true, -1},  // no texture layer
        {0, 0, &slot, 1, true, 4},
        {0, 1, &slot, 1, false, 0},   // past the sectors: counted, nothing filled
        {0, -1, &slot, 1, false, 0},  //
        {1, 0, &slot, 0, false, 0},   // a record without a model
        {2, 0, &slot, 0, false, 0},   // outside the table
        {-1, 0, &slot, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cast << "/" << c.sector);
        square.record.slots[0] = c.first;
        MATERIAL_PARAM m;
        // A pattern that no valid answer would leave makes any write visible; the comparison
        // covers the whole record, so a partly filled one would be noticed as well.
        std::memset(&m, 0x5A, sizeof m);
        const MATERIAL_PARAM before = m;
        EXPECT_EQ(GetModelMaterial(c.cast, c.sector, &m, &stage), c.count);
        if (!c.filled) {
            EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
            continue;
        }
        EXPECT_EQ(m.diffuse[1], 1);
        EXPECT_EQ(m.diffuse[3], 1);
        EXPECT_EQ(m.specular[0], 0.5f);
        EXPECT_EQ(m.emissive[0], 0.25f);
        EXPECT_EQ(m.power, 7);
        EXPECT_EQ(m.texture, c.texture);
    }
    // The slot is local to this test while the square belongs to the fixture, so the pointer is
    // taken out before the slot ends.
    square.record.slots[0] = nullptr;
}

TEST_F(ModelCallbacks, RenderDrawsTheSectorAtTheWorldMatrixWithTheOverrideForThatDrawOnly) {
    // With the view moved by 5 and the world at (1, 2, 3), the combined translation is (1, 2, 8).
    // The drawing matrix has its third column negated, so there it is (1, 2, -8).
    stage.view.view = geomTranslate({0, 0, 5});
    MATRIX world = geomTranslate({1, 2, 3});
    MATERIAL_PARAM red{};
    red.diffuse[0] = red.diffuse[3] = 1;
    red.specular[2] = 1;
    red.emissive[1] = 0.5f;
    red.power = 3;
    // An index into the stage's texture casts; 0 is the recording texture and -1 means none.
    red.texture = 0;
    // Fog needs both switches, the stage's and the model's own; the second part of the test turns
    // off just the model's.
    stage.fogOn = 1;
    square.data.fog = 1;
    Render3DModel(0, 0, &red, &world, &stage);
    ASSERT_EQ(stage.draws.size(), 1u);
    const ModelStage::Draw &d = stage.draws[0];
    EXPECT_EQ(d.frame, stage.workModelFrame);
    EXPECT_EQ(d.sector, square.sector);
    EXPECT_EQ(d.cast, 0);
    EXPECT_FALSE(d.backPass);
    EXPECT_TRUE(sameMatrix(d.world, world));
    const MATRIX combined = MatrixMult(world, stage.view.view);
    EXPECT_TRUE(sameMatrix(d.transView, combined));
    MATRIX flipped = combined;
    for (int row = 0; row < 4; ++row) flipped.at(row, 2) = -flipped.at(row, 2);
    EXPECT_TRUE(sameMatrix(d.glModelView, flipped));
    EXPECT_EQ(d.diffuse.r, 1);
    EXPECT_EQ(d.diffuse.g, 0);
    EXPECT_EQ(d.specular.b, 1);
    EXPECT_EQ(d.emissive.g, 0.5f);
    EXPECT_EQ(d.power, 3);
    EXPECT_EQ(d.texture, &recorded);
    EXPECT_EQ(d.fog, 1);
    // The material is the model's again after the draw.
    EXPECT_EQ(square.material.diffuse.r, 0);
    EXPECT_EQ(square.material.diffuse.g, 1);
    EXPECT_EQ(square.material.specular.b, 0);
    EXPECT_EQ(square.material.specularPower, 0);

    // Without an override the material's own colours, no texture; a two-sided sector is drawn
    // a second time for its back faces; the model's fog flag off gives no fog.
    stage.draws.clear();
    square.sector->doubleSided = 1;
    square.data.fog = 0;
    Render3DModel(0, 0, nullptr, &world, &stage);
    ASSERT_EQ(stage.draws.size(), 2u);
    EXPECT_EQ(stage.draws[0].diffuse.g, 1);
    EXPECT_EQ(stage.draws[0].texture, nullptr);
    EXPECT_EQ(stage.draws[0].fog, 0);
    EXPECT_FALSE(stage.draws[0].backPass);
    EXPECT_TRUE(stage.draws[1].backPass);
    // An override without a texture passes none.
    stage.draws.clear();
    red.texture = -1;
    square.sector->doubleSided = 0;
    Render3DModel(0, 0, &red, &world, &stage);
    ASSERT_EQ(stage.draws.size(), 1u);
    EXPECT_EQ(stage.draws[0].texture, nullptr);
}

TEST_F(ModelCallbacks, NothingIsDrawnForAMissingModelSectorOrMatrix) {
    MATRIX world;
    geomIdentityMatrix(world);
    struct Case {
        int cast, sector;
        MATRIX *world;
    } cases[] = {{1, 0, &world}, {2, 0, &world},  {-1, 0, &world},
                 {0, 1, &world}, {0, -1, &world}, {0, 0, nullptr}};
    for (const Case &c : cases) {
        Render3DModel(c.cast, c.sector, nullptr, c.world, &stage);
        Pick3DModel(c.cast, c.sector, nullptr, c.world, &stage);
    }
    Render3DModel(0, 0, nullptr, &world, nullptr);
    // The frame is taken away for one call and put back, because TearDown deletes it through this
    // pointer. Without a shared frame there is nothing to draw with, and the call has to return
    // quietly.
    CModelFrame *frame = stage.workModelFrame;
    stage.workModelFrame = nullptr;  // stage objects not made
    Render3DModel(0, 0, nullptr, &world, &stage);
    stage.workModelFrame = frame;
    EXPECT_TRUE(stage.draws.empty());
}

TEST_F(ModelCallbacks, PickTestsTheFacesAgainstTheRayInModelSpace) {
    const MATRIX at10 = geomTranslate({0, 0, 10});
    MATRIX doubled;
    // The ray is brought into the model's space: at twice the size, x = 1.5 becomes 0.75 and hits,
    // although the same ray passes beside the unscaled square. The distance is still measured in
    // the world, 100 and not the 25 of model space.
    geomCulcS(doubled, {2, 2, 2});
    geomCulcT(doubled, {0, 0, 10});
    // Half a turn makes the square show its back to the ray, and back faces don't count as hits.
    MATRIX turned = MatrixMult(geomRotateY(3.14159265f), at10);
    struct Case {
        const char *what;
        std::vector<uint16_t> indices;
        // Passed on with the index list. The triangle and quad rows give the number of faces,
        // while the strip rows give the number of indices: 4 for {0, 3, 2, 1}.
        int faces;
        bool strip, quads;
        const MATRIX *world;
        float x, y, minimum, nearest;
        bool hit;
    } cases[] = {
        {"centre", {0, 3, 2, 0, 2, 1}, 2, false, false, &at10, 0.2f, -0.3f, 1, 1e30f, true},
        {"beside", {0, 3, 2, 0, 2, 1}, 2, false, false, &at10, 1.5f, 0, 1, 1e30f, false},
        {"scaled by the world",
         {0, 3, 2, 0, 2, 1},
         2,
         false,
         false,
         &doubled,
         1.5f,
         0,
         1,
         1e30f,
         true},
        {"seen from behind",
         {0, 3, 2, 0, 2, 1},
         2,
         false,
         false,
         &turned,
         0.2f,
         0,
         1,
         1e30f,
         false},
        {"not beyond the minimum",
         {0, 3, 2, 0, 2, 1},
         2,
         false,
         false,
         &at10,
         0,
         0,
         100.5f,
         1e30f,
         false},
        {"not nearer than the best",
         {0, 3, 2, 0, 2, 1},
         2,
         false,
         false,
         &at10,
         0,
         0,
         1,
         99.5f,
         false},
        {"strip, first face", {0, 3, 2, 1}, 4, true, false, &at10, -0.6f, 0.2f, 1, 1e30f, true},
        {"strip, second face", {0, 3, 2, 1}, 4, true, false, &at10, 0.6f, 0.2f, 1, 1e30f, true},
        {"strip, degenerate faces skipped",
         {0, 3, 3, 2, 1},
         5,
         true,
         false,
         &at10,
         -0.6f,
         0.2f,
         1,
         1e30f,
         false},
        {"strip after degenerate faces",
         {0, 3, 3, 2, 1},
         5,
         true,
         false,
         &at10,
         0.6f,
         0.2f,
         1,
         1e30f,
         true},
        {"quad, second triangle", {0, 3, 2, 1}, 1, false, true, &at10, 0.6f, 0.2f, 1, 1e30f, true},
        {"triangle only", {0, 3, 2, 1}, 1, false, false, &at10, 0.6f, 0.2f, 1, 1e30f, false},
        {"index too big", {0, 3, 9, 0, 2, 1}, 2, false, false, &at10, 0.5f, -0.5f, 1, 1e30f, false},
        {"list too short", {0, 3, 2}, 2, false, false, &at10, 0.5f, -0.5f, 1, 1e30f, false},
        {"strip too short", {0, 3}, 2, true, false, &at10, 0, 0, 1, 1e30f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Faces, strip flag and quad mode are set anew for each row, so no row depends on the one
        // before. The same four indices hit at (0.6, 0.2) as a quad, which has a second triangle,
        // and miss as a single triangle. Lists that are too short for their count, or that hold an
        // index beyond the vertices, must end as a miss.
        square.faces(c.indices, c.faces);
        square.record.stripFlags = c.strip ? 1 : 0;
        square.model.quadMode = c.quads ? 1 : 0;
        EXPECT_EQ(pick(*c.world, c.x, c.y, c.minimum, c.nearest), c.hit);
        if (!c.hit) continue;
        // The hit names the model cast; on a miss the fields aren't checked.
        EXPECT_EQ(stage.proceduralPick.model, 0);
        EXPECT_NEAR(stage.proceduralPick.nearest, 100, 1e-3);  // the plane lies 10 ahead
    }
}

TEST_F(Binding, ThreeDTrackDrawsItsModelsThroughTheSharedFrameAndPicksThem) {
    add("plugins\\modelgen.dll");
    bindAll();
    CProcedural *b = bound(0);
    ASSERT_NE(b->library, nullptr);
    ASSERT_EQ(b->usable, 1);
    ASSERT_NE(b->render3D, nullptr);
    // A plug-in with just a 3D entry is usable, and its missing 2D entry is not filled with the
    // built-in generator.
    EXPECT_EQ(b->render2D, nullptr);
    auto &calls = *static_cast<std::vector<ModelGeneratorCall> *>(
        reinterpret_cast<void *(*)()>(dlsym(b->library, "modelGeneratorLog"))());
    calls.clear();

    ModelStage models;
    models.casts = stage.casts;
    Square square;
    MODELDATA *table[1] = {&square.data};
    models.casts.models = table;
    models.casts.modelCount = 1;
    models.workModelFrame = new CModelFrame(&models);
    // The generator's callbacks act on the stage in the host block, which bindAll set to the
    // fixture's stage. Without this change the models would be looked up and drawn there and not
    // on the recording stage.
    b->host.stage = &models;
    ScoreList scores;
    int parentData = 0;
    scores.add(kTrackTypeModel).attachment = &parentData;
    int32_t block[3] = {0, 0, 0};  // model cast 0, sector 0, no override
    scores.add(kTrackTypeProcedural3D, 0, 0).trackData = block;
    scores.attach(models);
    CProceduralFrame3D frame(&models, 1, nullptr, -1);
    frame.worldMatrix = geomTranslate({0, 0, 10});
    models.frameTable[1] = &frame;
    // Creating the frame has already run the plug-in's Init, so this first entry comes from the
    // constructor and not from a draw.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, 'I');
    EXPECT_EQ(calls[0].castIndex, 0);  // 3D tracks get 0
    // Saved now because the generator changes the word on each render call, and the later checks
    // count from here.
    const int32_t word = frame.pluginWord;

    Render3DProcedural(b, &models, 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].entry, '3');
    // The same address, not just equal values: the generator works on the frame's own matrix.
    EXPECT_EQ(calls[1].frameMatrix, frame.GetOwnMatrix());
    EXPECT_EQ(calls[1].parentData, &parentData);
    EXPECT_EQ(calls[1].word, word);
    EXPECT_EQ(calls[1].userData, word);
    EXPECT_EQ(calls[1].trackParams, block);
    EXPECT_EQ(calls[1].focused, 0);
    EXPECT_EQ(calls[1].sectorCount, 1);
    EXPECT_EQ(calls[1].material.diffuse[1], 1);
    EXPECT_EQ(frame.pluginWord, word + 1);  // the word the generator left is kept
    ASSERT_EQ(models.draws.size(), 1u);
    // For the draw the shared frame takes the place of this track: it reports the track's number
    // and record and hangs below its frame.
    EXPECT_EQ(models.draws[0].track, 1);
    EXPECT_EQ(models.draws[0].record, &scores[1]);
    EXPECT_EQ(models.draws[0].parent, &frame);
    EXPECT_TRUE(sameMatrix(models.draws[0].world, frame.worldMatrix));
    // After the draw the shared frame shows no model and points at no frame.
    EXPECT_EQ(models.workModelFrame->model, nullptr);
    EXPECT_EQ(models.workModelFrame->parent, nullptr);
    EXPECT_EQ(models.workModelFrame->renderScoreSlot, nullptr);

    // Picked: the generator's models are tested, not drawn, and the slot is restored.
    models.draws.clear();
    struct Ray {
        float x;
        bool hit;
    } rays[] = {{0.5f, true}, {3, false}};
    for (const Ray &r : rays) {
        SCOPED_TRACE(r.x);
        float best = 1e30f;
        int track = -1, model = -1;
        models.pickedProcedural = -1;
        Pick3DProcedural(b, &models, 1, &best, 1, {r.x, 0, 0}, {0, 0, 1}, &track, &model);
        // During a pick the block's model-drawing entry leads to the pick test, so the generator
        // runs unchanged and its draws become ray tests. If the entry weren't put back, the next
        // real draw would show nothing.
        EXPECT_EQ(b->host.Render3DModel, &Render3DModel);
        EXPECT_TRUE(models.draws.empty());
        EXPECT_EQ(track, r.hit ? 1 : -1);
        EXPECT_EQ(model, r.hit ? 0 : -1);
        EXPECT_EQ(models.pickedProcedural, r.hit ? 1 : -1);
        // A hit 10 ahead leaves the squared distance, 100; a miss leaves the caller's best value,
        // track and model as they were, so several tracks can be tested in a row.
        EXPECT_NEAR(best, r.hit ? 100 : 1e30f, 1e-3);
    }

    // The track picked last is drawn focused.
    models.pickedProcedural = 1;
    Render3DProcedural(b, &models, 1);
    EXPECT_EQ(calls.back().focused, 1);

    models.frameTable[1] = nullptr;
    // Keeps the frame from releasing the track a second time when it is destroyed; the test does
    // it by hand to see the plug-in's release call while the log can still be read.
    frame.binding = nullptr;  // released below with the others
    ReleaseProceduralTrack(b, frame.pluginWord);
    EXPECT_EQ(calls.back().entry, 'R');
    EXPECT_EQ(calls.back().word, word + 4);  // two draws and two picks
    EXPECT_EQ(calls.back().trackParams, nullptr);
    // Deleted while its stage still exists, since the frame was created for that stage.
    delete models.workModelFrame;
    models.workModelFrame = nullptr;
    // The tables were borrowed from the fixture and from this function, so the stage lets go of
    // them before it ends.
    models.casts = {};
}

}  // namespace
