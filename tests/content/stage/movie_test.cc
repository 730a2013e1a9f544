// Movie objects and the stage's movie services over a recording platform movie: open counting,
// the command table of EXAVIControl, status, position and seek units, priorities, the texture
// request with automatic start, background tiling (also without a picture), the per-frame update,
// surface loss, index checks, and movie event tracks decoded by the player.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "content/player/pz_player.h"
#include "content/stage/pz_cast.h"
#include "content/stage/pz_movie.h"
#include "content/stage/pz_stage.h"
#include "tests/content/stage/stage_support.h"

namespace {

using tavi::test::content::factories;

// A platform movie that logs each operation and opens when `opens` says so.
class RecordingMovie : public CMovie {
  public:
    // The log is borrowed, not owned. Both movies of the fixture write to the same vector, so it
    // shows the order of calls across them. The frame duration is preset because seeks and
    // positions in frames are computed from it.
    explicit RecordingMovie(std::vector<std::string> *logIn) : log(logIn) {
        frameDuration = kMovieDefaultFrameDuration;
    }
    // Leaves movieTexture alone, so when a test finds the texture gone after the last close, this
    // override did not drop it.
    void MovieRelease() override {
        add("release");
        state = kMovieNone;
        openCount = 0;
        released = 1;
    }
    // A refused open leaves the state as it was. An asynchronous one stops at kMovieOpening and
    // needs WaitOpen before the movie counts as open.
    int OpenRequest() override {
        add("open");
        if (!opens) return 0;
        state = openAsync ? kMovieOpening : kMovieOpen;
        return 1;
    }
    void WaitOpen() override {
        add("wait");
        state = kMovieOpen;
    }
    void ChangeMovieProperty(MOVIEDATA *r) override {
        add("property");
        record = r;
    }
    void PlayStart() override {
        add("play");
        state = kMoviePlaying;
    }
    // Goes straight to kMovieStopped, whereas the stop and pause commands only leave
    // kMovieStopRequested, which the next RenderMovie turns into kMovieStopped.
    void ForceStop() override {
        add("forceStop");
        state = kMovieStopped;
    }
    // Logs the target exactly as received, so the tests see the unit conversion done by the
    // callers. It does not move `time`; position tests set that field themselves.
    void Seek(int64_t position) override { add("seek " + std::to_string(position)); }
    // Without a time it answers 0 and leaves *position unwritten, so the caller must supply its
    // own value for that case.
    int GetCurentTime(int64_t *position) override {
        if (!hasTime) return 0;
        *position = time;
        return 1;
    }
    // The two lengths are different constants, so a stage query that reached the wrong one would
    // show up.
    int GetLengthMSecond() override { return 1234; }
    int GetLengthFrame() override { return 37; }
    void RenderMovieSub() override {}
    // The frame step is where a requested stop takes effect: kMovieStopRequested becomes
    // kMovieStopped here, and other states stay as they are.
    void RenderMovie() override {
        add("frame");
        if (state == kMovieStopRequested) state = kMovieStopped;
    }
    CTexture *BltTexture() override { return movieTexture; }
    // Keeps the rectangle by value as well as a log entry, so tests can check both the order of
    // the drawing and its coordinates.
    void BltBackBuffer(RECT *r) override {
        blits.push_back(*r);
        add("blit");
    }
    // Only logged: the movieTexture pointer stays set, and whoever made the texture still has to
    // delete it.
    void ReleaseMovieTexture() override { add("dropTexture"); }
    void RemakeMovieTexture() override { add("remakeTexture"); }

    void add(const std::string &s) { log->push_back(s); }

    std::vector<std::string> *log;
    std::vector<RECT> blits;
    // The defaults describe a movie that opens at once and has a position; a test changes just the
    // switches its case needs.
    bool opens = true;
    bool openAsync = false;
    bool hasTime = true;
    int64_t time = 0;
};

// A stage with two movie casts and the inline movie record, cast 0 and the inline one with a
// movie object.
class Movies : public ::testing::Test {
  protected:
    void SetUp() override {
        // The factories outlive a single test and one test below makes them fail, so every test
        // starts from a reset.
        factories().reset();
        tables[0] = &records[0];
        tables[1] = &records[1];
        tables[2] = &records[2];
        stage.casts.movies = tables;
        // The count is 2 although the table has three entries: the inline movie sits at index
        // movieCount, just past the ordinary casts.
        stage.casts.movieCount = 2;
        stage.screenWidth = 100;
        stage.screenHeight = 60;
        stage.viewports = viewports;
        // Record 1 is left without a movie object on purpose; it is the valid index that the
        // refusal test expects to be turned down.
        movie = attach(0);
        inlineMovie = attach(2);
    }
    void TearDown() override {
        // The records own the movies made by attach. Record 1 holds null, which delete accepts.
        for (MOVIEDATA &r : records) delete static_cast<CMovie *>(r.movieObject);
        // The stage is the first member and so is destroyed last, after the arrays it points to.
        // Clearing the pointers here keeps it from holding dangling ones.
        stage.casts.movies = nullptr;
        stage.viewports = nullptr;
    }
    // Links movie, stage and record in both directions, since the stage finds the movie through
    // its record. The movie is freed in TearDown through movieObject.
    RecordingMovie *attach(int cast) {
        auto *m = new RecordingMovie(&log);
        m->stage = &stage;
        m->record = &records[cast];
        records[cast].movieObject = m;
        return m;
    }
    // Hands out the calls logged since the last take and leaves the log empty, so each expectation
    // covers just the step before it. A step whose calls are not taken would leak into the next
    // check.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }

    tavi::test::content::RecordingStage stage;
    MOVIEDATA records[3]{};
    MOVIEDATA *tables[3]{};
    STAGEVIEWPORT viewports[kStageViewports]{};
    std::vector<std::string> log;
    RecordingMovie *movie = nullptr;
    RecordingMovie *inlineMovie = nullptr;
};

using Log = std::vector<std::string>;

TEST_F(Movies, OpensAreCountedAndTheLastCloseReleasesAndDropsTheTexture) {
    // A baseline rather than 0, so the check at the end measures just the texture made in this
    // test.
    const int texturesBefore = tavi::test::content::RecordingTexture::live();
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 1);
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 1);
    EXPECT_EQ(take(), Log{"open"}) << "an open movie is only counted";
    EXPECT_EQ(movie->openCount, 2);
    // Ownership passes to the movie: the last close has to delete the texture as well as clear the
    // pointer, which the live count confirms.
    movie->movieTexture = new tavi::test::content::RecordingTexture();
    EXPECT_EQ(stage.EXAVIControl(0, kMovieClose), 1);
    EXPECT_EQ(take(), Log{}) << "one open still holds the movie";
    EXPECT_EQ(stage.EXAVIControl(0, kMovieClose), 1);
    EXPECT_EQ(take(), Log{"release"});
    EXPECT_EQ(movie->movieTexture, nullptr);
    EXPECT_EQ(tavi::test::content::RecordingTexture::live(), texturesBefore);

    // A failed open releases and answers 0; the count stays 0.
    movie->opens = false;
    // The release after the failed open also resets openCount in this movie, so a later open
    // starts again from a count of 0.
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 0);
    EXPECT_EQ(take(), (Log{"open", "release"}));
    EXPECT_EQ(movie->openCount, 0);
}

TEST_F(Movies, ControlCommandsByStateAsOneTable) {
    struct Case {
        const char *what;
        int32_t state;
        uint8_t paused;
        int command;
        int result;
        int32_t stateAfter;
        uint8_t pausedAfter;
        Log calls;
    } cases[] = {
        {"play needs an open movie", kMovieNone, 0, kMoviePlay, 0, kMovieNone, 0, {}},
        {"play", kMovieOpen, 0, kMoviePlay, 1, kMoviePlaying, 0, {"play"}},
        {"pause a playing movie",
         kMoviePlaying,
         0,
         kMoviePauseOrResume,
         1,
         kMovieStopRequested,
         1,
         {}},
        {"resume a paused one",
         kMovieStopped,
         1,
         kMoviePauseOrResume,
         1,
         kMoviePlaying,
         1,
         {"play"}},
        {"pause/resume of a stopped one",
         kMovieStopped,
         0,
         kMoviePauseOrResume,
         1,
         kMovieStopped,
         0,
         {}},
        {"stop clears paused", kMoviePlaying, 1, kMovieStop, 1, kMovieStopRequested, 0, {}},
        {"seek to the start", kMovieOpen, 0, kMovieSeekStart, 1, kMovieOpen, 0, {"seek 5000"}},
        {"rewind", kMovieOpen, 0, kMovieRewind, 1, kMovieOpen, 0, {"seek 0"}},
        {"pause only pauses", kMoviePlaying, 0, kMoviePause, 1, kMovieStopRequested, 1, {}},
        {"pause of a stopped one", kMovieStopped, 1, kMoviePause, 1, kMovieStopped, 1, {}},
        {"loop on in state 0", kMovieNone, 0, kMovieLoopOn, 1, kMovieNone, 0, {}},
        {"an unknown command", kMovieOpen, 0, 9, 1, kMovieOpen, 0, {}},
        {"an unknown one in state 0", kMovieNone, 0, -1, 0, kMovieNone, 0, {}},
    };
    // State and paused flag are set anew for each row, so rows do not depend on their order. In
    // the resume row paused stays 1 although the movie plays again: neither the command nor this
    // PlayStart clears it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        movie->state = c.state;
        movie->paused = c.paused;
        // A nonzero start tells the two seeks apart: seek to start logs 5000, passed on without
        // conversion, and rewind logs 0.
        movie->startPosition = 5000;
        EXPECT_EQ(stage.EXAVIControl(0, c.command), c.result);
        EXPECT_EQ(movie->state, c.stateAfter);
        EXPECT_EQ(movie->paused, c.pausedAfter);
        EXPECT_EQ(take(), c.calls);
    }
}

TEST_F(Movies, LoopCommandsChangeTheRecordForTheNextUpdate) {
    EXPECT_EQ(stage.EXAVIControl(0, kMovieLoopOn), 1);
    // The command writes to the record and sets `changed`, without calling the movie. ModifyCast
    // later hands the record over and clears the mark.
    EXPECT_EQ(records[0].bytes[kMovieLoopByte], 1);
    EXPECT_EQ(records[0].changed, 1);
    stage.ModifyCast();
    EXPECT_EQ(take(), Log{"property"});
    EXPECT_EQ(records[0].changed, 0);
    EXPECT_EQ(stage.EXAVIControl(0, kMovieLoopOff), 1);
    EXPECT_EQ(records[0].bytes[kMovieLoopByte], 0);
    // The update runs the frame step only for a movie that asks for it.
    movie->needsUpdate = 1;
    // RenderMovie here does not touch frameDone, so the 0 expected below must come from
    // ModifyCast. The pending loop-off change is passed on before the frame step.
    movie->frameDone = 1;
    stage.ModifyCast();
    EXPECT_EQ(take(), (Log{"property", "frame"}));
    EXPECT_EQ(movie->frameDone, 0);
}

TEST_F(Movies, StatusReportsTheEndOnceAndMapsStates) {
    // Indexed by the numeric state, 0 to 5. The last two states share status 6, so a caller cannot
    // tell them apart by the status alone.
    const int expected[] = {1, 3, 4, 5, 6, 6};
    for (int s = 0; s <= 5; ++s) {
        movie->state = s;
        // Starting from -1 proves that the flag is written even when there is no end to report.
        int ended = -1;
        EXPECT_EQ(stage.EXAVIStatus(0, &ended), expected[s]) << s;
        EXPECT_EQ(ended, 0);
    }
    movie->ended = 1;
    int ended = 0;
    stage.EXAVIStatus(0, &ended);
    EXPECT_EQ(ended, 1);
    // Reading the status consumes the end mark, so a caller that ignores `ended` loses it. The
    // variable still holds 1 from the call before, so the 0 must have been written.
    stage.EXAVIStatus(0, &ended);
    EXPECT_EQ(ended, 0) << "reported once";
}

TEST_F(Movies, SeeksAndPositionsUseHundredNanosecondUnits) {
    EXPECT_EQ(stage.EXAVIInlineSeekFrame(0, 30), 1);
    EXPECT_EQ(take(), Log{"seek 9990000"}) << "30 frames of 333000 units: 999 ms";
    // 1500 ms times 10000 units per millisecond gives 15000000. Despite the method's name the
    // argument is in milliseconds.
    stage.EXAVIInlineSeekSecond(0, 1500);
    EXPECT_EQ(take(), Log{"seek 15000000"});
    // A frame number beyond what 64 bits hold saturates instead of wrapping.
    movie->frameDuration = INT64_MAX / 2;
    // Four times half of INT64_MAX is about twice what fits, so the product must be clamped before
    // it reaches Seek; the negative frame checks the lower limit.
    stage.EXAVIInlineSeekFrame(0, 4);
    stage.EXAVIInlineSeekFrame(0, -4);
    EXPECT_EQ(take(),
              (Log{"seek " + std::to_string(INT64_MAX), "seek " + std::to_string(INT64_MIN)}));
    movie->frameDuration = kMovieDefaultFrameDuration;

    // With the default 333000 units per frame, 99900000 gives 99900000 / 333000 = 300 frames and
    // 99900000 / 10000 = 9990 ms. A frame duration of 0 must not be divided by: the frame is 0
    // while the milliseconds are still computed. Results above int32 stop at INT32_MAX.
    struct Case {
        const char *what;
        int32_t state;
        bool hasTime;
        int64_t time;
        int64_t duration;
        int frame, ms;
    } cases[] = {
        {"closed", kMovieNone, true, 99900000, kMovieDefaultFrameDuration, 0, 0},
        {"open", kMovieOpen, true, 99900000, kMovieDefaultFrameDuration, 300, 9990},
        {"no position", kMoviePlaying, false, 99900000, kMovieDefaultFrameDuration, 0, 0},
        {"zero frame duration", kMoviePlaying, true, 99900000, 0, 0, 9990},
        {"beyond int32", kMoviePlaying, true, INT64_MAX, 1, INT32_MAX, INT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        movie->state = c.state;
        movie->hasTime = c.hasTime;
        movie->time = c.time;
        movie->frameDuration = c.duration;
        int frame = -1, ms = -1;
        // The call answers 1 for an existing movie even when it is closed or has no position; the
        // zeros in the outputs are then the sole sign.
        EXPECT_EQ(stage.EXGetAVICurrentPos(0, &frame, &ms), 1);
        EXPECT_EQ(frame, c.frame);
        EXPECT_EQ(ms, c.ms);
    }
    EXPECT_EQ(stage.EXGetMovieLengthMSecond(0), 1234);
    EXPECT_EQ(stage.EXGetMovieLengthFrame(0), 37);
}

TEST_F(Movies, PrioritiesZeroToFourAreStored) {
    // Both ends of the accepted range come first and 2 last, so the refused values below can be
    // seen to leave the stored 2 in place.
    for (int p : {0, 4, 2}) EXPECT_EQ(stage.EXSetAVIPriority(0, p), 1);
    EXPECT_EQ(moviePriority(&records[0]), 2);
    for (int p : {-1, 5}) EXPECT_EQ(stage.EXSetAVIPriority(0, p), 0);
    EXPECT_EQ(moviePriority(&records[0]), 2);
}

TEST_F(Movies, CastsOutsideTheTableOrWithoutAMovieAreRefused) {
    // Index 2 is the inline movie (the table's extra entry); 1 has no movie object.
    for (int cast : {-1, 1, 3, 1 << 30}) {
        SCOPED_TRACE(cast);
        // Sentinels of 7 show that a refused query still writes 0 to its outputs, so callers do
        // not read stale values.
        int ended = 7, frame = 7, ms = 7;
        EXPECT_EQ(stage.EXAVIInlineOpen(cast), 0);
        // Loop on is accepted for an existing movie even in state 0, so this 0 comes from the cast
        // check and not from the state.
        EXPECT_EQ(stage.EXAVIControl(cast, kMovieLoopOn), 0);
        EXPECT_EQ(stage.EXAVIControl(cast, kMovieClose), 0);
        EXPECT_EQ(stage.EXSetAVIPriority(cast, 1), 0);
        EXPECT_EQ(stage.EXAVIInlineSeekFrame(cast, 1), 0);
        EXPECT_EQ(stage.EXAVIInlineSeekSecond(cast, 1), 0);
        EXPECT_EQ(stage.EXGetAVICurrentPos(cast, &frame, &ms), 0);
        EXPECT_EQ(frame, 0);
        EXPECT_EQ(ms, 0);
        EXPECT_EQ(stage.EXAVIStatus(cast, &ended), 0);
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(stage.EXGetMovieLengthMSecond(cast), 0);
        EXPECT_EQ(stage.EXGetMovieLengthFrame(cast), 0);
        EXPECT_EQ(stage.EXSetAVIInlineScreen(cast, 1, 2, 3, 4), 0);
        // There is no result to check; the empty log after the loop shows that no movie was
        // touched.
        stage.CheckMP3SoundLoop(cast);
    }
    EXPECT_EQ(take(), Log{});
    EXPECT_EQ(stage.EXAVIInlineOpen(2), 1);
    EXPECT_EQ(take(), Log{"open"});
}

TEST_F(Movies, InlineScreenIsMadeOnceAndOwnedByTheStage) {
    EXPECT_EQ(stage.EXSetAVIInlineScreen(2, 1, 2, 3, 4), 1);
    RECT *first = stage.inlineMovieScreen;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(stage.EXSetAVIInlineScreen(2, 5, 6, 7, 8), 1);
    // The second call must fill the same RECT, so a pointer taken earlier stays valid and sees the
    // new values. The fourth argument lands in bottom unchanged: it is an edge, not a height.
    EXPECT_EQ(stage.inlineMovieScreen, first);
    EXPECT_EQ(first->left, 5);
    EXPECT_EQ(first->bottom, 8);
}

TEST_F(Movies, CheckMP3SoundLoopRunsTheFrameStepOfAReleasedMovie) {
    stage.CheckMP3SoundLoop(0);
    EXPECT_EQ(take(), Log{});
    // Set directly instead of through a release, so that the frame step is the sole entry in the
    // log.
    movie->released = 1;
    stage.CheckMP3SoundLoop(0);
    EXPECT_EQ(take(), Log{"frame"});
}

TEST_F(Movies, TextureRequestOpensStartsAndMarksFailures) {
    struct Case {
        const char *what;
        uint8_t autoStart;
        bool opens, async;
        int32_t stateBefore;
        bool texture;
        Log calls;
        uint8_t openFailed;
    } cases[] = {
        {"automatic start", 1, true, false, kMovieNone, true, {"open", "play", "frame"}, 0},
        {"asynchronous open",
         1,
         true,
         true,
         kMovieNone,
         true,
         {"open", "wait", "play", "frame"},
         0},
        {"open fails", 1, false, false, kMovieNone, false, {"open", "release"}, 1},
        {"no automatic start, closed", 0, true, false, kMovieNone, false, {}, 1},
        {"no automatic start, opened by script", 0, true, false, kMovieOpen, true, {"frame"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The calls in the table give the order: open, wait if the open is asynchronous, then play
        // and the frame step. Without automatic start a closed movie is not opened at all, yet it
        // is marked as failed.
        records[0].bytes[kMovieAutoStartByte] = c.autoStart;
        movie->opens = c.opens;
        movie->openAsync = c.async;
        movie->state = c.stateBefore;
        // Must be cleared for each row, since a mark left by a failed row would make the next
        // request return null without trying.
        movie->openFailed = 0;
        CTexture *t = movie->GetMovieTexture();
        EXPECT_EQ(t != nullptr, c.texture);
        EXPECT_EQ(t, movie->movieTexture);
        EXPECT_EQ(take(), c.calls);
        EXPECT_EQ(movie->openFailed, c.openFailed);
        // The test deletes the texture itself, so that each row starts without one and has to make
        // its own.
        delete movie->movieTexture;
        movie->movieTexture = nullptr;
    }
    // An open-failed movie is not asked again; a texture that cannot be made starts nothing.
    records[0].bytes[kMovieAutoStartByte] = 1;
    movie->state = kMovieNone;
    movie->openFailed = 1;
    EXPECT_EQ(movie->GetMovieTexture(), nullptr);
    EXPECT_EQ(take(), Log{});
    movie->openFailed = 0;
    factories().failing = tavi::test::content::FactoryLog::kTexture;
    factories().failAfter = 0;
    // The log ends at "open": the texture is made after the open and before the start, so a
    // failure here leaves the movie open but not playing.
    EXPECT_EQ(movie->GetMovieTexture(), nullptr);
    EXPECT_EQ(take(), Log{"open"});
}

TEST_F(Movies, BackgroundTilesCoverTheWindowAndAMovieWithoutAPictureDrawsNothing) {
    STAGEVIEWPORT &vp = viewports[0];
    vp.bgMovie = 0;
    vp.bgMode = 5;
    vp.screenRect = RECT{0, 0, 40, 30};
    vp.bgScrollX = 1.0f;
    movie->state = kMoviePlaying;
    // No picture: the frame step runs, the stage's pass finishes, nothing is drawn.
    EXPECT_EQ(stage.RenderBGMovie(0, 0.0f, 0.0f), 1);
    EXPECT_EQ(take(), Log{"frame"});
    // A window without width must neither draw nor stop the movie: the frame step still runs.
    stage.screenWidth = 0;
    stage.RenderBGMovie(0, 0.0f, 0.0f);
    EXPECT_EQ(take(), Log{"frame"});
    stage.screenWidth = 100;

    // 40 x 30 tiles over 100 x 60 from (-dx, -dy): dx = (int)(100 x 0.25) = 25, dy = 30 mod 60;
    // the first row ends at 0 and is not drawn.
    movie->tileWidth = 40;
    movie->tileHeight = 30;
    // Called on the movie directly, so the offsets go in without the stage's pass. Columns start
    // at -25 and step by 40 to 95; the next, at 135, lies beyond the width of 100. The row from
    // -30 to 0 is left out, so rows start at 0 and 30.
    movie->RenderBackMovie(&vp, 0.25f, 0.5f);
    std::vector<std::pair<int, int>> corners;
    for (const RECT &r : movie->blits) corners.push_back({r.left, r.top});
    EXPECT_EQ(corners,
              (std::vector<std::pair<int, int>>{
                  {-25, 0}, {15, 0}, {55, 0}, {95, 0}, {-25, 30}, {15, 30}, {55, 30}, {95, 30}}));
    // Offsets far below the window draw the same tiles as a nearer offset on the same 7-pixel
    // lattice that also starts outside it (INT32_MIN = -72 - 7 x 306783368), without walking
    // the tiles in between.
    movie->tileWidth = 7;
    movie->tileHeight = 7;
    // Sets both offsets to the same value and returns the corners drawn. The old rectangles are
    // cleared first so that two calls can be compared.
    auto drawn = [&](int32_t offset) {
        vp.bgOffsetX = vp.bgOffsetY = offset;
        movie->blits.clear();
        movie->RenderBackMovie(&vp, 0.25f, 0.5f);
        std::vector<std::pair<int, int>> out;
        for (const RECT &r : movie->blits) out.push_back({r.left, r.top});
        return out;
    };
    const auto near = drawn(-72);
    // Guards the comparison below, which two empty lists would also pass.
    EXPECT_FALSE(near.empty());
    EXPECT_EQ(drawn(INT32_MIN), near);
    vp.bgOffsetX = vp.bgOffsetY = 0;
    // Before state 3 nothing at all.
    movie->blits.clear();
    // Discards the frame and blit entries of the calls above, so the empty log below speaks for
    // the open movie alone.
    take();
    movie->state = kMovieOpen;
    movie->RenderBackMovie(&vp, 0.0f, 0.0f);
    EXPECT_EQ(take(), Log{});
}

TEST_F(Movies, MovieTracksDrawOnlyInTheirLayerFromPlayingOn) {
    RENDERSCORE rs{};
    rs.type = 9;
    rs.castIndex = 0;
    rs.x = 5;
    rs.y = 6;
    rs.width = 10;
    rs.height = 20;
    RENDERSCORE *list[1] = {&rs};
    int32_t tracks[1] = {0};
    stage.renderScores = list;
    stage.renderScoreCount = 1;
    stage.movieTracks = tracks;
    stage.movieTrackCount = 1;
    moviePriority(&records[0]) = 2;
    movie->state = kMovieOpen;
    stage.RenderAVI(2);
    EXPECT_EQ(take(), Log{}) << "not playing yet";
    movie->state = kMoviePlaying;
    // A call for another layer must not even run the frame step, or a movie would advance once per
    // layer instead of once per pass.
    stage.RenderAVI(1);
    EXPECT_EQ(take(), Log{});
    stage.RenderAVI(2);
    EXPECT_EQ(take(), (Log{"frame", "blit"}));
    ASSERT_EQ(movie->blits.size(), 1u);
    // The rectangle holds edges: right is 5 + 10 = 15 and bottom is 6 + 20 = 26.
    EXPECT_EQ(movie->blits[0].right, 15);
    EXPECT_EQ(movie->blits[0].bottom, 26);
    // These pointers lead to locals of this test, and TearDown does not clear them, so they must
    // go before the locals do.
    stage.movieTracks = nullptr;
    stage.movieTrackCount = 0;
    stage.renderScores = nullptr;
    stage.renderScoreCount = 0;
}

TEST_F(Movies, SurfaceLossStopsAndMarksAPlayingMovie) {
    movie->state = kMoviePlaying;
    SuspendMovie(movie);
    // The mark records that the movie was playing when the surface went. It is stopped before its
    // texture is dropped. The open movie below was not playing and so gets no mark.
    EXPECT_EQ(movie->resume, 1);
    EXPECT_EQ(take(), (Log{"forceStop", "dropTexture"}));
    inlineMovie->state = kMovieOpen;
    SuspendMovie(inlineMovie);
    EXPECT_EQ(inlineMovie->resume, 0);
}

// Event words of a movie track, as the timeline hands them to the player.
TEST_F(Movies, EventWordsDriveTheStageInOrder) {
    PZE_INSTANCE instance{};
    CPlayer player(&instance, 0, &stage, nullptr, nullptr);
    // The player has its own cast table. It is given the same records as the stage, so both index
    // the same movies.
    player.casts.movies = tables;
    player.casts.movieCount = 2;
    struct Case {
        const char *what;
        uint32_t word;
        int32_t value;
        int32_t stateBefore;
        Log calls;
        int32_t stateAfter;
    } cases[] = {
        {"nothing", 0x0FFFFFFFu, 5, kMovieOpen, {}, kMovieOpen},
        {"open and play", 0x30000000u, 0, kMovieNone, {"open", "play"}, kMoviePlaying},
        {"close", 0x18000000u, 0, kMovieOpen, {"release"}, kMovieNone},
        {"stop", 0x22000000u, 0, kMoviePlaying, {}, kMovieStopRequested},
        {"pause", 0x24000000u, 0, kMoviePlaying, {}, kMovieStopRequested},
        {"transport 3 does nothing", 0x26000000u, 0, kMoviePlaying, {}, kMoviePlaying},
        {"seek to milliseconds", 0x80000000u, 250, kMovieOpen, {"seek 2500000"}, kMovieOpen},
        {"seek to a frame", 0x80800000u, 30, kMovieOpen, {"seek 9990000"}, kMovieOpen},
        {"open, play and seek",
         0xB0000000u,
         1,
         kMovieNone,
         {"open", "play", "seek 10000"},
         kMoviePlaying},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        movie->state = c.stateBefore;
        // The count has to agree with the state: with 1 the close event is the last one and
        // releases the movie, and with 0 the open event really opens it.
        movie->openCount = c.stateBefore == kMovieNone ? 0 : 1;
        // x carries the event word and y its value. 0x10000000 opens, or closes together with
        // 0x08000000; 0x20000000 is transport, with 0x06000000 choosing play, stop, pause or
        // nothing; 0x80000000 seeks, in frames if 0x00800000 is set. So 0xB0000000 with value 1
        // opens, plays and seeks to 1 x 10000.
        player.AviControll(0, POINT{static_cast<int32_t>(c.word), c.value});
        EXPECT_EQ(take(), c.calls);
        EXPECT_EQ(movie->state, c.stateAfter);
    }
    // Loop on unless bit 0x01000000; the change reaches the movie at the next update.
    player.AviControll(0, POINT{0x40000000, 0});
    EXPECT_EQ(records[0].bytes[kMovieLoopByte], 1);
    EXPECT_EQ(records[0].changed, 1);
    player.AviControll(0, POINT{0x41000000, 0});
    EXPECT_EQ(records[0].bytes[kMovieLoopByte], 0);
    // A cast outside the table changes nothing.
    player.AviControll(7, POINT{static_cast<int32_t>(0xF0000000u), 1});
    // 0xF0000000 asks for open, play, loop and seek at once, so any of them getting past the cast
    // check would show in the log.
    player.AviControll(-1, POINT{static_cast<int32_t>(0xF0000000u), 1});
    EXPECT_EQ(take(), Log{});
    // The player only borrows the fixture's table, so the pointer is cleared before the player is
    // destroyed at the end of this scope.
    player.casts.movies = nullptr;
}

}  // namespace
