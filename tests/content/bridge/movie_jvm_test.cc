// Movie casts as Java sounds, through the real Java callback object over the fixture class in a
// real JVM (-Xcheck:jni): the stage's movie services and per-frame update drive one Java sound
// per movie, read back from the fixture's call log.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content/bridge/pz_andr_func_impl.h"
#include "content/bridge/pze_movie.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/prism_jvm.h"

namespace {

using tavi::test::content::PrismJvm;

// A stage without drawing with one movie cast (and the inline record beside it) whose object
// CreateCMovie made over the fixture object.
class MoviesJvm : public PrismJvm {
  protected:
    void SetUp() override {
        PrismJvm::SetUp();
        instance.env = e_;
        callbacks.reset(CreateCPZAndrFunc(host_, &instance));
        ASSERT_NE(callbacks, nullptr);
        noException();
        instance.callbacks = callbacks.get();
        instance.stage = &stage;
        stage.instance = &instance;
        record.path = path;
        record.bytes[kMovieSourceByte] = 1;
        tables[0] = &record;
        tables[1] = &inlineRecord;
        stage.casts.movies = tables;
        stage.casts.movieCount = 1;
        stage.viewports = viewports;
        record.movieObject = CreateCMovie(&stage, &record);
        ASSERT_NE(record.movieObject, nullptr);
        callLines();
    }
    void TearDown() override {
        delete movie();
        record.movieObject = nullptr;
        stage.casts.movies = nullptr;
        stage.viewports = nullptr;
        callbacks.reset();
        noException();
        PrismJvm::TearDown();
    }
    CMovie_Android *movie() { return static_cast<CMovie_Android *>(record.movieObject); }
    // The calls since the last take, without the arguments of soundOpen (a full path).
    std::vector<std::string> movieCalls() {
        std::vector<std::string> out;
        for (std::string &line : callLines()) {
            if (line.rfind("soundOpen(", 0) == 0) line = "soundOpen";
            out.push_back(line);
        }
        return out;
    }

    char path[16] = "clip.mp4";
    PZE_INSTANCE instance{};
    std::unique_ptr<CPZAndrFunc> callbacks;
    CStageNull stage;
    MOVIEDATA record{};
    MOVIEDATA inlineRecord{};
    MOVIEDATA *tables[2]{};
    STAGEVIEWPORT viewports[kStageViewports]{};
};

using Calls = std::vector<std::string>;

Calls callsStartingWith(const Calls &calls, const std::string &prefix) {
    Calls out;
    for (const std::string &c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

TEST_F(MoviesJvm, OpenPlaySeekPauseAndCloseGoToOneJavaSound) {
    EXPECT_EQ(movie()->state, kMovieNone);
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 1);
    Calls calls = movieCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "soundOpen");
    EXPECT_EQ(countOf(calls, "soundSetLoop(sound#1, true)"), 0) << "the loop byte is clear";
    EXPECT_EQ(movie()->state, kMovieOpen);

    EXPECT_EQ(stage.EXAVIControl(0, kMoviePlay), 1);
    EXPECT_EQ(stage.EXAVIInlineSeekFrame(0, 30), 1);
    EXPECT_EQ(movieCalls(), (Calls{"soundPlay(sound#1)", "soundSeek(sound#1, 0x3e7)"}))
        << "30 frames at 30 a second: 999 ms";
    EXPECT_EQ(stage.EXAVIStatus(0, nullptr), 5);

    // A pause request pauses the Java sound at the next frame; the movie is then stopped.
    EXPECT_EQ(stage.EXAVIControl(0, kMoviePause), 1);
    EXPECT_EQ(movieCalls(), Calls{});
    EXPECT_EQ(movie()->state, kMovieStopRequested);
    stage.ModifyCast();
    EXPECT_EQ(movieCalls(), (Calls{"soundGetPlayEnd(sound#1)", "soundPause(sound#1)"}));
    EXPECT_EQ(movie()->state, kMovieStopped);
    stage.ModifyCast();
    EXPECT_EQ(movieCalls(), Calls{}) << "a stopped movie asks Java nothing";
    EXPECT_EQ(stage.EXAVIControl(0, kMoviePauseOrResume), 1);
    EXPECT_EQ(movieCalls(), Calls{"soundPlay(sound#1)"});

    int frame = 0, ms = 0;
    answerInt("soundGetPosition", 2000);
    EXPECT_EQ(stage.EXGetAVICurrentPos(0, &frame, &ms), 1);
    EXPECT_EQ(ms, 2000);
    EXPECT_EQ(frame, 60);
    callLines();

    // Two opens need two closes; the second close releases the Java sound.
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 1);
    EXPECT_EQ(movieCalls(), Calls{}) << "no second Java sound";
    EXPECT_EQ(stage.EXAVIControl(0, kMovieClose), 1);
    EXPECT_EQ(movieCalls(), Calls{});
    EXPECT_EQ(stage.EXAVIControl(0, kMovieClose), 1);
    EXPECT_EQ(movieCalls(), Calls{"soundClose(sound#1)"});
    EXPECT_EQ(movie()->sound, nullptr);
    EXPECT_EQ(stage.EXAVIControl(0, kMoviePlay), 0) << "closed";
    EXPECT_EQ(movieCalls(), Calls{});
}

TEST_F(MoviesJvm, TheEndOfTheSoundIsReportedOnce) {
    stage.EXAVIInlineOpen(0);
    stage.EXAVIControl(0, kMoviePlay);
    answerBool("soundGetPlayEnd", true);
    stage.ModifyCast();
    forget("soundGetPlayEnd");
    stage.ModifyCast();
    Calls calls = movieCalls();
    EXPECT_EQ(countOf(calls, "soundClearPlayEnd(sound#1)"), 1);
    int ended = 0;
    EXPECT_EQ(stage.EXAVIStatus(0, &ended), 5);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(stage.EXAVIStatus(0, &ended), 5);
    EXPECT_EQ(ended, 0);
}

TEST_F(MoviesJvm, LengthsInMillisecondsAndFrames) {
    struct Case {
        const char *what;
        int duration, fileDuration;
        int ms, frames;
    } cases[] = {
        {"ten seconds", 10000, 0, 10000, 300},
        {"the file's when the sound has none", 0, 4000, 4000, 120},
        {"none at all", 0, 0, 0, 0},
        {"negative from Java", -5, 0, 0, 0},
    };
    EXPECT_EQ(stage.EXGetMovieLengthMSecond(0), 0) << "not open";
    EXPECT_EQ(stage.EXGetMovieLengthFrame(0), 0);
    stage.EXAVIInlineOpen(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        answerInt("soundGetDuration", c.duration);
        answerInt("soundGetDurationOfFile", c.fileDuration);
        EXPECT_EQ(stage.EXGetMovieLengthMSecond(0), c.ms);
        EXPECT_EQ(stage.EXGetMovieLengthFrame(0), c.frames);
    }
    movie()->frameDuration = 0;
    EXPECT_EQ(stage.EXGetMovieLengthFrame(0), 0);
}

TEST_F(MoviesJvm, LoopAndVolumeFollowTheRecordAndANewRecordReleasesTheSound) {
    record.bytes[kMovieLoopByte] = 1;
    movieVolume(&record) = -1000;
    stage.EXAVIInlineOpen(0);
    Calls calls = movieCalls();
    EXPECT_EQ(countOf(calls, "soundSetLoop(sound#1, true)"), 1);
    // The volume goes through the sound layer's table once that is linked in: -1000 is 0.287.
    if (SoundDBtoVolume) {
        const Calls volumes = callsStartingWith(calls, "soundSetVolume(sound#1, 0.28");
        EXPECT_EQ(volumes.size(), 1u);
    }

    // A loop change by the script reaches Java at the next update, once.
    EXPECT_EQ(stage.EXAVIControl(0, kMovieLoopOff), 1);
    stage.ModifyCast();
    calls = movieCalls();
    EXPECT_EQ(countOf(calls, "soundSetLoop(sound#1, false)"), 1);
    stage.ModifyCast();
    EXPECT_EQ(countOf(movieCalls(), "soundSetLoop(sound#1, false)"), 0);

    // Another record: the old Java sound is closed; the next open uses the new path.
    char other[16] = "other.mp4";
    MOVIEDATA changed = record;
    changed.path = other;
    movie()->ChangeMovieProperty(&changed);
    EXPECT_EQ(movieCalls(), Calls{"soundClose(sound#1)"});
    EXPECT_EQ(movie()->state, kMovieNone);
    EXPECT_EQ(movie()->frameDuration, kMovieDefaultFrameDuration);
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 1);
    calls = callLines("soundOpen");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("6f 74 68 65 72 2e 6d 70 34]"), std::string::npos) << calls[0];
    movie()->ChangeMovieProperty(&record);  // back to the fixture's record before it goes
}

TEST_F(MoviesJvm, AMovieThatJavaCannotOpenStaysClosedAndDrawsNothing) {
    answer("soundOpen", nullptr);
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 0);
    EXPECT_EQ(movie()->state, kMovieNone);
    EXPECT_EQ(stage.EXAVIControl(0, kMoviePlay), 0);
    record.bytes[kMovieAutoStartByte] = 1;
    EXPECT_EQ(movie()->GetMovieTexture(), nullptr);
    EXPECT_EQ(movie()->openFailed, 1);
    // Empty and missing paths never reach Java.
    callLines();
    char empty[1] = "";
    record.path = empty;
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 0);
    record.path = nullptr;
    EXPECT_EQ(stage.EXAVIInlineOpen(0), 0);
    EXPECT_EQ(countOf(movieCalls(), "soundOpen"), 0);
}

TEST_F(MoviesJvm, APlayingBackgroundMovieWithoutAPictureFinishesTheViewportsFrame) {
    stage.screenWidth = 64;
    stage.screenHeight = 48;
    viewports[0].bgMovie = 0;
    viewports[0].bgScrollX = 1.0f;
    stage.EXAVIInlineOpen(0);
    stage.EXAVIControl(0, kMoviePlay);
    callLines();
    EXPECT_EQ(stage.RenderBGMovie(0, 0.5f, 0.25f), 1);
    EXPECT_EQ(movieCalls(), Calls{"soundGetPlayEnd(sound#1)"});
}

TEST(MovieFactory, ARecordWithoutASourceGetsNoMovie) {
    MOVIEDATA record{};
    EXPECT_EQ(CreateCMovie(nullptr, nullptr), nullptr);
    EXPECT_EQ(CreateCMovie(nullptr, &record), nullptr);
    movieSourceWord(&record) = 3;
    std::unique_ptr<CMovie> m(CreateCMovie(nullptr, &record));
    ASSERT_NE(m, nullptr);
    // Without a stage there is no Java: nothing opens, nothing crashes.
    char path[8] = "a.mp4";
    record.path = path;
    EXPECT_EQ(m->OpenRequest(), 0);
    EXPECT_EQ(m->record, &record);
    EXPECT_EQ(m->frameDuration, kMovieDefaultFrameDuration);
}

}  // namespace
