// A recording double of the player's sound, MIDI and movie calls, linked into the operation tests
// in place of the media layers: it records each call with its arguments and answers what the
// test scripted. One double is current at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavi::test::content {

struct MediaDouble {
    MediaDouble();
    ~MediaDouble();
    MediaDouble(const MediaDouble &) = delete;
    MediaDouble &operator=(const MediaDouble &) = delete;

    bool midiOpen = false;
    uint32_t midiPosition = 0;
    std::vector<std::string> calls;

    static MediaDouble *current();
};

}  // namespace tavi::test::content
