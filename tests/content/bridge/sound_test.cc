// The sound layer over a recording Java side: the volume mapping, the temporary WAVE files (read
// back by Python's wave module and by sox), the ".ogg" companion rule, the sounds a project start
// makes for casts and tracks, parameter changes, loops, the MIDI sound, the track event words,
// the MIDI events as the timeline plays them, and the sound-pool switches.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "content/bridge/pze_error.h"
#include "content/bridge/pze_sound.h"
#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/sound_double.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::scratchDir;
using tavi::test::slurp;
using tavi::test::content::ByteWriter;
using tavi::test::content::castPacket;
using tavi::test::content::castSection;
using tavi::test::content::ContentWriter;
using tavi::test::content::scoreBlock;
using tavi::test::content::ScoreWriter;
using tavi::test::content::SoundDouble;
using tavi::test::content::TrackWriter;

uint32_t le32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// A memory sound record: lead byte 0, the format (tag, channels, rate, average rate, block align,
// bits, extra count) and the extra bytes followed by the samples.
std::string memorySound(int tag, int channels, int rate, int align, int bits,
                        const std::string &extra, const std::string &samples) {
    ByteWriter w;
    w.u8(0).i32(0).u16(tag).u16(channels).i32(rate).i32(rate * align).u16(align).u16(bits);
    w.u16(static_cast<int>(extra.size())).u16(0).i32(0);
    w.i32(static_cast<int32_t>(extra.size() + samples.size())).raw(extra).raw(samples);
    return w.bytes();
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

// The 32 extra bytes of a mono 4-bit ADPCM format (format tag 2) with 256-byte blocks: samples per
// block and the seven standard coefficient pairs.
std::string adpcmExtra() {
    ByteWriter w;
    w.u16(500).u16(7);
    const int coef[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                            {240, 0}, {460, -208}, {392, -232}};
    for (const auto &c : coef) w.u16(c[0] & 0xFFFF).u16(c[1] & 0xFFFF);
    return w.bytes();
}

std::string externalSound(const std::string &path) {
    return ByteWriter().u8(248).text(path).u8(1).bytes();
}

// A track of `type` playing `cast`, with event frames and, with `link`, a tag-48 link block.
std::string track(int type, int cast, int length = 1,
                  const std::vector<std::pair<int32_t, int32_t>> &events = {}, bool link = false) {
    TrackWriter t;
    t.parent(-1).length(length).type(type).cast(cast);
    if (!events.empty()) t.events(events);
    if (link) t.tagByte(48, 1);
    return t.end();
}

class SoundProject : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratchDir("sound");
        ASSERT_FALSE(dir_.empty());
        setTempDir(dir_);
        instance_.callbacks = &java_;
        SetThreadGlobals(&instance_);
    }
    void TearDown() override {
        if (player_ != nullptr) {
            player_->ReleaseSound();
            player_->ReleaseProject();
            delete player_;
        }
        SetThreadGlobals(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    void setTempDir(const std::string &d) {
        snprintf(instance_.tempDir, sizeof instance_.tempDir, "%s", d.c_str());
    }
    // Loads a project whose body is `body`; true when it loaded and its render records were made.
    bool load(const std::string &body) {
        ContentWriter w;
        w.stageSize(64, 48);
        w.endProperties();
        w.body().raw(body);
        w.endBody();
        const std::string bytes = w.build();
        player_ = new CPlayer(&instance_, 0, &stage_, nullptr, nullptr);
        instance_.player = player_;
        if (player_->LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size())) != 0)
            return false;
        return player_->InitializeTrack() == ERR_OK;
    }
    std::string file(const char *name) { return dir_ + "/" + name; }
    SOUNDOBJECT *castSound(int c) { return player_->casts2.sounds[c]->soundObject; }
    TRACK &trackAt(int t) { return player_->scores[0].tracks[t]; }
    static int idOf(const SOUNDOBJECT *o) {
        return o != nullptr && o->instance != nullptr ? SoundDouble::id(o->instance->sound) : -1;
    }

    std::string dir_;
    SoundDouble java_;
    PZE_INSTANCE instance_{};
    CStageNull stage_;
    CPlayer *player_ = nullptr;
};

TEST(SoundVolume, AttenuationTable) {
    struct Case {
        int db;
        float want;
        float tolerance;
    } cases[] = {
        {500, 1.0f, 0},        {0, 1.0f, 0},           {-100, 1.0f, 0},
        {-320, 0.967f, 1e-6f}, {-1000, 0.287f, 1e-6f}, {-9600, 0.000333f, 1e-4f},
        {-9800, 0.0f, 0},      {-10000, 0.0f, 0},      {-20000, 0.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_NEAR(SoundDBtoVolume(c.db), c.want, c.tolerance);
    }
    // The mapping is single-precision with the tuned constant: -320 gives exactly 1 - 0.033 in
    // floats, not the double result.
    EXPECT_EQ(SoundDBtoVolume(-320), 1.0f - (-1.0f + std::bit_cast<float>(0x3F843958u)));
}

TEST_F(SoundProject, TemporaryWaveFiles) {
    const std::string samples = pattern(1000);
    tWAVEFORMATEX pcm{1, 2, 22050, 88200, 4, 16, 0};
    char path[kPzTempNameSize];
    ASSERT_EQ(CreateTempWaveFile(&pcm, samples.data(), 1000, path), 1);
    std::string b = slurp(path);
    ASSERT_EQ(b.size(), 1044u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(b, 4), 1036u);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(le32(b, 40), 1000u);
    EXPECT_EQ(b.substr(44), samples);
    const std::string check =
        "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
        "sys.exit(0 if (w.getnchannels(),w.getframerate(),w.getsampwidth(),"
        "w.getnframes())==(2,22050,2,250) else 1)\" ";
    EXPECT_EQ(system((check + path).c_str()), 0);

    // A non-PCM format keeps its extra bytes: fmt length cbSize + 18.
    const std::string extra = adpcmExtra();
    std::string image(sizeof(tWAVEFORMATEX) + extra.size(), '\0');
    tWAVEFORMATEX adpcm{2, 1, 22050, 11155, 256, 4, static_cast<uint16_t>(extra.size())};
    memcpy(image.data(), &adpcm, sizeof adpcm);
    memcpy(image.data() + sizeof adpcm, extra.data(), extra.size());
    const std::string blocks = pattern(512);
    ASSERT_EQ(CreateTempWaveFile(reinterpret_cast<const tWAVEFORMATEX *>(image.data()),
                                 blocks.data(), 512, path),
              1);
    b = slurp(path);
    EXPECT_EQ(le32(b, 16), 50u);
    EXPECT_EQ(le32(b, 4), 512u + 50 + 20);
    EXPECT_EQ(b.substr(38, 32), extra);
    EXPECT_EQ(b.substr(70, 4), "data");
    EXPECT_EQ(b.size(), 78u + 512);
    EXPECT_EQ(system((std::string("sox --i ") + path + " >/dev/null 2>&1").c_str()), 0);

    // The raw tag: the data byte for byte, no header.
    tWAVEFORMATEX raw{kWaveFormatRaw, 2, 44100, 0, 0, 0, 0};
    ASSERT_EQ(CreateTempWaveFile(&raw, samples.data(), 1000, path), 1);
    EXPECT_EQ(slurp(path), samples);

    // No temporary folder to write in: refused, nothing left behind.
    setTempDir(dir_ + "/missing");
    EXPECT_EQ(CreateTempWaveFile(&pcm, samples.data(), 1000, path), 0);
    SetThreadGlobals(nullptr);
    EXPECT_EQ(CreateTempWaveFile(&pcm, samples.data(), 1000, path), 0);
}

TEST_F(SoundProject, OggCompanion) {
    char path[kPzPathSize];
    snprintf(path, sizeof path, "%s", file("a.wav").c_str());
    EXPECT_EQ(CheckOggFile(path), nullptr);
    EXPECT_EQ(std::string(path), file("a.wav"));
    tavi::test::put(file("a.wav.ogg").c_str(), "OggS");
    EXPECT_EQ(CheckOggFile(path), path);
    EXPECT_EQ(std::string(path), file("a.wav.ogg"));
    // A path that would not fit with the suffix stays as it is.
    std::string longName(kPzPathSize - 4, 'x');
    snprintf(path, sizeof path, "%s", longName.c_str());
    EXPECT_EQ(CheckOggFile(path), nullptr);
    EXPECT_EQ(std::string(path), longName);
}

TEST_F(SoundProject, StartMakesOneSoundPerCastAndTrack) {
    tavi::test::put(file("music.wav").c_str(), "RIFF");
    tavi::test::put(file("music.wav.ogg").c_str(), "OggS");
    std::string body = ByteWriter().u8(0xE4).i32(2).u8(0xEF).i32(1).bytes();
    body += castSection(
        kCastSound,
        {{0, {castPacket("beep", -1, memorySound(1, 2, 22050, 4, 16, "", pattern(1000)))}},
         {1, {castPacket("music", -1, externalSound(file("music.wav")))}}});
    ScoreWriter s;
    s.tracks(5).name("main").frameKinds(std::string("\x01", 1));
    s.track(track(12, 1, 1, {}, true)).track(track(12, 1)).track(track(11, 1, 1, {}, true));
    s.track(track(12, 0)).track(track(2, -1));
    body += '\x20' + scoreBlock({s.end()});
    ASSERT_TRUE(load(body));
    ASSERT_NE(trackAt(0).soundObject, nullptr);
    java_.calls.clear();
    ASSERT_EQ(player_->SoundCastInit(), ERR_OK);

    // The external cast and its three tracks open the companion, each its own Java sound.
    EXPECT_EQ(std::string(player_->casts2.sounds[1]->path), file("music.wav.ogg"));
    const std::vector<int> ogg = java_.opened(file("music.wav.ogg"));
    ASSERT_EQ(ogg.size(), 4u);
    EXPECT_EQ(ogg, (std::vector<int>{idOf(castSound(1)), idOf(trackAt(0).sound),
                                     idOf(trackAt(1).sound), idOf(trackAt(2).sound)}));
    for (int n : ogg) EXPECT_EQ(java_.sounds[n].startType, 1);
    // The embedded cast and its track have temporary files of their own, with the same bytes.
    const std::string castFile = java_.sounds[idOf(castSound(0))].path;
    const std::string trackFile = java_.sounds[idOf(trackAt(3).sound)].path;
    EXPECT_NE(castFile, trackFile);
    EXPECT_EQ(castFile.compare(0, dir_.size(), dir_), 0);
    EXPECT_EQ(slurp(castFile.c_str()).size(), 1044u);
    EXPECT_EQ(slurp(castFile.c_str()), slurp(trackFile.c_str()));
    EXPECT_EQ(trackAt(4).sound, nullptr);
    // The format records are gone; the sound tracks' link blocks were freed (their render records
    // keep the copy).
    EXPECT_EQ(player_->casts2.sounds[0]->buffer, nullptr);
    EXPECT_EQ(player_->casts2.sounds[0]->samples, nullptr);
    EXPECT_EQ(trackAt(0).soundObject, nullptr);
    EXPECT_EQ(trackAt(2).soundObject, nullptr);
    EXPECT_EQ(player_->renderScores[trackAt(0).renderIndex]->soundParams.perSectorBones, 1);

    // Release closes every Java sound once.
    java_.calls.clear();
    player_->ReleaseSound();
    EXPECT_EQ(java_.named("SoundClose").size(), 6u);
    for (const auto &[n, sound] : java_.sounds) EXPECT_TRUE(sound.closed) << n;
}

TEST_F(SoundProject, StartRefusals) {
    // An embedded cast whose file cannot be written stops the start.
    std::string body = ByteWriter().u8(0xE4).i32(1).u8(0xEF).i32(1).bytes();
    body += castSection(kCastSound,
                        {{0, {castPacket("beep", -1, memorySound(1, 1, 8000, 1, 8, "", "abc"))}}});
    ScoreWriter s;
    s.tracks(1).name("main").frameKinds(std::string("\x01", 1));
    s.track(track(12, 0));
    body += '\x20' + scoreBlock({s.end()});
    ASSERT_TRUE(load(body));
    setTempDir(dir_ + "/missing");
    EXPECT_EQ(player_->SoundCastInit(), ERR_OBJECT);
    // Without a Java side nothing is made.
    PZE_INSTANCE bare{};
    CPlayer alone(nullptr, 0, &stage_, nullptr, nullptr);
    EXPECT_EQ(alone.SoundCastInit(), 1);
    alone.instance = &bare;
    EXPECT_EQ(alone.SoundCastInit(), 1);
}

TEST_F(SoundProject, ParametersLoopsAndControl) {
    std::string body = ByteWriter().u8(0xE4).i32(1).u8(0xEF).i32(1).bytes();
    body += castSection(kCastSound,
                        {{0, {castPacket("beep", -1, memorySound(1, 1, 8000, 1, 8, "", "abc"))}}});
    ScoreWriter s;
    s.tracks(2).name("main").frameKinds(std::string("\x01", 1));
    s.track(track(12, 0)).track(track(4, -1));
    body += '\x20' + scoreBlock({s.end()});
    ASSERT_TRUE(load(body));
    ASSERT_EQ(player_->SoundCastInit(), ERR_OK);
    SOUNDOBJECT *o = castSound(0);
    const std::string h = "#" + std::to_string(idOf(o));
    java_.calls.clear();

    // Volume: 500 is stored back as 0 and sent as 1.0; 0 again sends nothing; -20000 is clamped.
    o->volume = 500;
    player_->SetSoundParam(o);
    EXPECT_EQ(o->volume, 0);
    o->volume = 0;
    player_->SetSoundParam(o);
    o->volume = -20000;
    player_->SetSoundParam(o);
    EXPECT_EQ(o->volume, -10000);
    EXPECT_EQ(java_.calls, (std::vector<std::string>{"SoundSetVolume(" + h + ",1)",
                                                     "SoundSetVolume(" + h + ",0)"}));
    // Track volume: only sound tracks within the tables.
    EXPECT_EQ(player_->SetTrackVolume(0, 0, -1000), 1);
    EXPECT_EQ(trackAt(0).sound->volume, -1000);
    EXPECT_EQ(player_->SetTrackVolume(0, 1, -1000), 0);
    EXPECT_EQ(player_->SetTrackVolume(1, 0, -1000), 0);
    EXPECT_EQ(player_->SetTrackVolume(0, 9, -1000), 0);

    // A scripted play end restarts only a looping sound.
    for (int loop : {0, 1}) {
        SCOPED_TRACE(loop);
        java_.calls.clear();
        o->loop = static_cast<uint8_t>(loop);
        java_.of(o->instance->sound)->playEnd = true;
        java_.of(o->instance->sound)->playing = false;
        player_->CheckSoundLoop(o);
        std::vector<std::string> want = {"SoundClearPlayEnd(" + h + ")"};
        if (loop) want.push_back("SoundPlay(" + h + ")");
        EXPECT_EQ(java_.calls, want);
        EXPECT_EQ(o->playing, loop);
    }

    // Control operations; unknown ones and missing objects are refused.
    java_.calls.clear();
    EXPECT_EQ(player_->SoundControll(o, 0), 1);
    EXPECT_EQ(player_->SoundControll(o, 1), 1);
    EXPECT_EQ(player_->SoundControll(o, 2), 1);
    EXPECT_EQ(player_->SoundControll(o, 8), 1);
    EXPECT_EQ(player_->SoundControll(o, 4), 0);
    EXPECT_EQ(player_->SoundControll(nullptr, 0), 0);
    EXPECT_EQ(player_->CastSoundControll(1, 0), 0);
    EXPECT_EQ(player_->CastSoundControll(-1, 0), 0);
    EXPECT_EQ(java_.calls,
              (std::vector<std::string>{"SoundPlay(" + h + ")", "SoundPause(" + h + ")",
                                        "SoundStop(" + h + ")", "SoundPauseOnly(" + h + ")"}));

    // Sound-track event words.
    struct Word {
        int32_t flags;
        const char *call;
    } words[] = {
        {0x1000000, "SoundPlay"},      {0x1200000, "SoundStop"},
        {0x1400000, "SoundPauseOnly"}, {0x1600000, nullptr},
        {0x0000000, nullptr},          {static_cast<int32_t>(0x81000000u), nullptr},
    };
    SOUNDOBJECT *t = trackAt(0).sound;
    const std::string th = "#" + std::to_string(idOf(t));
    for (const Word &w : words) {
        SCOPED_TRACE(w.flags);
        java_.calls.clear();
        player_->WaveExTrackSoundPlay(0, t, w.flags);
        EXPECT_EQ(java_.calls, w.call != nullptr
                                   ? std::vector<std::string>{std::string(w.call) + "(" + th + ")"}
                                   : std::vector<std::string>{});
    }

    // Seek, length and position go to the handle.
    java_.of(o->instance->sound)->duration = 1234;
    player_->SoundSeek(o, 600);
    EXPECT_EQ(player_->GetSoundPosition(o), 600);
    EXPECT_EQ(player_->GetSoundLength(o), 1234);
}

TEST_F(SoundProject, MidiSound) {
    ASSERT_TRUE(load(""));
    // Nothing is asked of Java without a MIDI sound, but the loop byte is kept.
    EXPECT_EQ(player_->MIDIControl(0), 1);
    EXPECT_EQ(player_->MIDIControl(5), 1);
    EXPECT_EQ(player_->MIDIControl(7), 1);
    uint32_t position = 99;
    EXPECT_EQ(player_->MIDIPosition(0, &position), 1);
    EXPECT_EQ(position, 0u);
    EXPECT_TRUE(java_.calls.empty());
    EXPECT_EQ(instance_.midiLoop, 1);
    // An open with the loop byte set loops the new sound; a second open closes the first.
    EXPECT_EQ(player_->MIDIOpen("one.mid"), 1);
    EXPECT_EQ(player_->MIDIOpen("two.mid"), 1);
    java_.refused.insert("bad.mid");
    java_.sounds[2].duration = 5000;
    java_.sounds[2].position = 250;
    uint32_t duration = 0;
    EXPECT_EQ(player_->MIDIPosition(1, &duration), 1);
    EXPECT_EQ(player_->MIDIPosition(0, &position), 1);
    EXPECT_EQ(duration, 5000u);
    EXPECT_EQ(position, 250u);
    EXPECT_EQ(player_->MIDIControl(5), 1);  // already on: nothing
    EXPECT_EQ(player_->MIDIControl(6), 1);
    EXPECT_EQ(player_->MIDIControl(6), 1);  // already off: nothing
    java_.sounds[2].playEnd = true;
    int ended = 0;
    EXPECT_EQ(player_->MIDIStatus(&ended), 0);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(player_->MIDISetMasterVolume(-1000), 1);
    EXPECT_EQ(player_->MIDIOpen("bad.mid"), 0);
    EXPECT_EQ(instance_.midiSound, nullptr);
    EXPECT_EQ(java_.calls,
              (std::vector<std::string>{
                  "SoundOpen(one.mid)", "SoundSetLoop(#1,1)", "SoundClose(#1)",
                  "SoundOpen(two.mid)", "SoundSetLoop(#2,1)", "SoundGetDuration(#2)",
                  "SoundGetPosition(#2)", "SoundSetLoop(#2,0)", "SoundClearPlayEnd(#2)",
                  "SoundSetVolume(#2,0.287)", "SoundClose(#2)", "SoundOpen(bad.mid)"}));
    // Without an instance every MIDI operation answers 0.
    CPlayer alone(nullptr, 0, &stage_, nullptr, nullptr);
    EXPECT_EQ(alone.MIDIControl(0), 0);
    EXPECT_EQ(alone.MIDIOpen("x"), 0);
    EXPECT_EQ(alone.MIDIPosition(0, &position), 0);
}

TEST_F(SoundProject, MidiEventsAsTheTimelinePlaysThem) {
    ByteWriter midi;
    midi.u8(16).i32(4).u8(32).raw("MThd").u8(255);
    std::string body = ByteWriter().u8(0xE5).i32(1).u8(0xEF).i32(1).bytes();
    body += castSection(kCastMidi, {{0, {castPacket("tune", 0, midi.bytes())}}});
    ScoreWriter s;
    s.tracks(1).name("main").frameKinds(std::string(6, '\x01'));
    const std::vector<std::pair<int32_t, int32_t>> words = {
        {0x70000000, 0},                            // open, play, loop on
        {0x24000000, 0},                            // pause
        {static_cast<int32_t>(0x80000000u), 1500},  // seek
        {0x62000000 | 0x01000000, 0},               // stop, loop off
        {0x26000000, 0},                            // pause only
        {0x18000000, 0},                            // close
    };
    s.track(track(5, 0, 6, words));
    body += '\x20' + scoreBlock({s.end()});
    ASSERT_TRUE(load(body));
    const std::string tune = player_->casts2.midis[0]->tempPath;
    java_.calls.clear();
    for (size_t f = 0; f < words.size(); ++f) player_->MakeScore();
    EXPECT_EQ(java_.calls, (std::vector<std::string>{
                               "SoundOpen(" + tune + ")", "SoundPlay(#1)", "SoundSetLoop(#1,1)",
                               "SoundPause(#1)", "SoundSeek(#1,1500)", "SoundStop(#1)",
                               "SoundSetLoop(#1,0)", "SoundPauseOnly(#1)", "SoundClose(#1)"}));
}

TEST_F(SoundProject, SoundPoolSwitches) {
    std::string body = ByteWriter().u8(0xE4).i32(2).u8(0xEF).i32(1).bytes();
    body += castSection(kCastSound,
                        {{1, {castPacket("beep", -1, memorySound(1, 1, 8000, 1, 8, "", "abc"))}}});
    ScoreWriter s;
    s.tracks(3).name("main").frameKinds(std::string("\x01", 1));
    // A cast track whose first event names cast 1, a sound track, a bitmap track.
    TrackWriter castTrack;
    castTrack.parent(-1).length(1).type(4).cast(-1).frames(34, 1, ByteWriter().i32(1).bytes());
    s.track(castTrack.end());
    s.track(track(12, 1)).track(track(2, -1));
    body += '\x20' + scoreBlock({s.end()});
    ASSERT_TRUE(load(body));
    ASSERT_EQ(player_->SoundCastInit(), ERR_OK);
    const int castBefore = idOf(castSound(1));
    const int trackBefore = idOf(trackAt(1).sound);

    EXPECT_EQ(SoundCastChangeToSoundPool(&instance_, 0), nullptr);  // empty slot
    EXPECT_EQ(SoundCastChangeToSoundPool(&instance_, 2), nullptr);  // outside the table
    jobject pooled = SoundTrackChangeToSoundPool(&instance_, 0, 0);
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(castSound(1)->instance->sound, pooled);
    EXPECT_NE(idOf(castSound(1)), castBefore);
    EXPECT_TRUE(java_.sounds[castBefore].closed);
    // A sound track switches its own sound and answers none.
    EXPECT_EQ(SoundTrackChangeToSoundPool(&instance_, 0, 1), nullptr);
    EXPECT_NE(idOf(trackAt(1).sound), trackBefore);
    EXPECT_EQ(java_.sounds[idOf(trackAt(1).sound)].path.compare(0, 5, "pool:"), 0);
    EXPECT_EQ(SoundTrackChangeToSoundPool(&instance_, 0, 2), nullptr);
    EXPECT_EQ(SoundTrackChangeToSoundPool(&instance_, 0, 3), nullptr);
    EXPECT_EQ(SoundTrackChangeToSoundPool(&instance_, 1, 0), nullptr);
    EXPECT_EQ(java_.named("SoundChangeToSoundPool").size(), 2u);
}

}  // namespace
