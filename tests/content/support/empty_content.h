// The smallest body a loaded script machine runs over: one score "main" without tracks, for tests
// whose operations need no casts or tracks.
#pragma once

#include <string>

#include "tests/content/support/content_writer.h"

namespace tavi::test::content {

inline std::string emptyContent() {
    ScoreWriter s;
    s.tracks(0).name("main");
    return ByteWriter().u8(0xEF).i32(1).bytes() + std::string(1, '\x20') + scoreBlock({s.end()});
}

}  // namespace tavi::test::content
