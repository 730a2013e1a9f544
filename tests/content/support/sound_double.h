// A Java side for C++ tests of the sound layer: every sound call is recorded as a line
// ("SoundPlay(#2)", "SoundSetVolume(#1,0.5)", handles as #n, none as #0), and the sounds keep
// their own state (path, loop, volume, position) with scripted durations and play-end reports.
// Handles are made-up non-null values that are never dereferenced.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/content/support/andr_func_stub.h"

namespace tavi::test::content {

// Answers the sound calls from a map of numbered sounds and logs them as text, apart from the two
// polling getters. Opening a sound or moving it to the pool takes the next number, and the handle
// is that number in disguise, so later calls find the entry through it. Time does not pass here: a
// test sets durations, refused paths and play-end flags in the public fields, and positions move
// only by SoundSeek or by the test.
class SoundDouble : public AndrFuncStub {
  public:
    struct Sound {
        std::string path;
        bool loop = false;
        bool playing = false;
        bool playEnd = false;
        float volume = 1.0f;
        int position = 0;
        int duration = 0;
        int startType = 0;
        bool closed = false;
    };

    std::vector<std::string> calls;
    // Entries are never erased, so a closed sound can still be inspected and its number is not
    // used again.
    std::map<int, Sound> sounds;    // by handle number
    std::set<std::string> refused;  // paths SoundOpen refuses
    int durationOfFile = 0;

    // The handle number of a handle, 0 for none.
    static int id(jobject h) { return static_cast<int>(reinterpret_cast<intptr_t>(h) >> 4); }
    // The shift maps 1 to 0x10 and 0 to null, and id() undoes it.
    static jobject handle(int id) { return reinterpret_cast<jobject>(intptr_t{id} << 4); }
    // Looks up without inserting, so a null or unknown handle leaves the map as it was. Closed
    // sounds are still found.
    Sound *of(jobject h) {
        auto it = sounds.find(id(h));
        return it != sounds.end() ? &it->second : nullptr;
    }
    // Handles opened on `path`, in order.
    std::vector<int> opened(const std::string &path) const {
        std::vector<int> r;
        // The map is sorted by number, which is also the order of opening. Pool copies have a
        // prefixed path, so the original path does not match them.
        for (const auto &[n, s] : sounds)
            if (s.path == path) r.push_back(n);
        return r;
    }
    // The recorded calls whose name is `name`.
    std::vector<std::string> named(const std::string &name) const {
        std::vector<std::string> r;
        // The bracket is part of the comparison, so "SoundPause" does not pick up
        // "SoundPauseOnly(#1)".
        for (const std::string &c : calls)
            if (c.compare(0, name.size() + 1, name + "(") == 0) r.push_back(c);
        return r;
    }

    jobject SoundOpen(const char *path) override {
        // Logged before the refusal check, so a refused opening still shows in the calls; it uses
        // up no number.
        record("SoundOpen", path);
        if (refused.count(path) != 0) return nullptr;
        const int n = next_++;
        sounds[n].path = path;
        return handle(n);
    }
    int SoundGetDurationOfFile(const char *path) override {
        record("SoundGetDurationOfFile", path);
        return durationOfFile;
    }
    int SoundClose(jobject h) override {
        record("SoundClose", h);
        if (Sound *s = of(h)) s->closed = true;
        return 0;
    }
    int SoundSeek(jobject h, int position) override {
        record("SoundSeek", h, std::to_string(position));
        if (Sound *s = of(h)) s->position = position;
        return 0;
    }
    int SoundGetPosition(jobject h) override {
        record("SoundGetPosition", h);
        Sound *s = of(h);
        return s != nullptr ? s->position : 0;
    }
    int SoundGetDuration(jobject h) override {
        record("SoundGetDuration", h);
        Sound *s = of(h);
        return s != nullptr ? s->duration : 0;
    }
    int SoundPlay(jobject h) override { return transport("SoundPlay", h, true); }
    int SoundStop(jobject h) override { return transport("SoundStop", h, false); }
    int SoundPause(jobject h) override { return transport("SoundPause", h, false); }
    int SoundPauseOnly(jobject h) override { return transport("SoundPauseOnly", h, false); }
    // Not recorded, so repeated polling does not fill the call list.
    bool SoundGetPlaying(jobject h) override {
        Sound *s = of(h);
        return s != nullptr && s->playing;
    }
    bool SoundGetPlayEnd(jobject h) override {
        Sound *s = of(h);
        return s != nullptr && s->playEnd;
    }
    int SoundClearPlayEnd(jobject h) override {
        record("SoundClearPlayEnd", h);
        if (Sound *s = of(h)) s->playEnd = false;
        return 0;
    }
    int SoundSetLoop(jobject h, bool loop) override {
        record("SoundSetLoop", h, loop ? "1" : "0");
        if (Sound *s = of(h)) s->loop = loop;
        return 0;
    }
    jobject SoundChangeToSoundPool(jobject h) override {
        record("SoundChangeToSoundPool", h);
        if (of(h) == nullptr) return nullptr;
        const int n = next_++;
        // The copy is taken before the original is marked closed, else the new sound would start
        // closed too. It carries over loop, volume, position and the playing flag.
        sounds[n] = sounds[id(h)];
        sounds[n].path = "pool:" + sounds[n].path;
        sounds[id(h)].closed = true;
        return handle(n);
    }
    int SoundSetVolume(jobject h, float volume) override {
        char text[32];
        // %g drops trailing zeros and keeps six significant digits, so 1.0f is logged as "1" and
        // 0.1f as "0.1".
        snprintf(text, sizeof text, "%g", volume);
        record("SoundSetVolume", h, text);
        if (Sound *s = of(h)) s->volume = volume;
        return 0;
    }
    int SoundSetStartType(jobject h, int type) override {
        record("SoundSetStartType", h, std::to_string(type));
        if (Sound *s = of(h)) s->startType = type;
        return 0;
    }

  private:
    // Starts at 1 because number 0 would give the null handle.
    int next_ = 1;

    void record(const char *name, const std::string &arg) {
        calls.push_back(std::string(name) + "(" + arg + ")");
    }
    // Without a further argument the line ends after the handle, as in "SoundPlay(#2)"; otherwise
    // a comma and the argument follow.
    void record(const char *name, jobject h, const std::string &more = "") {
        record(name, "#" + std::to_string(id(h)) + (more.empty() ? "" : "," + more));
    }
    // Changes only the playing flag. Stopping does not rewind the position, and playing does not
    // clear a play-end report.
    int transport(const char *name, jobject h, bool playing) {
        record(name, h);
        if (Sound *s = of(h)) s->playing = playing;
        return 0;
    }
};

}  // namespace tavi::test::content
