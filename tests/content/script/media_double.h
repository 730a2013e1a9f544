// The Java side of the operation tests' sounds: a recording sound double (every sound call kept
// with its arguments, sounds with their own state and scripted answers). While one is current,
// a loaded content gets an instance whose callback object it is, and its sounds are made as a
// project start makes them. One double is current at a time.
#pragma once

#include <string>

#include "tests/content/support/sound_double.h"

namespace tavi::test::content {

struct MediaDouble : SoundDouble {
    MediaDouble();
    ~MediaDouble() override;
    MediaDouble(const MediaDouble &) = delete;
    MediaDouble &operator=(const MediaDouble &) = delete;

    // The folder the sounds' temporary files go to; removed with the double.
    std::string tempDir;

    static MediaDouble *current();
};

}  // namespace tavi::test::content
