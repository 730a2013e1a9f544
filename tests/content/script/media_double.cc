// The operation tests' current sound double (see media_double.h).
#include "tests/content/script/media_double.h"

#include <filesystem>
#include <system_error>

#include "tests/support/file_util.h"

namespace tavi::test::content {

namespace {
// Not owned; null when no double is current.
MediaDouble *g_current = nullptr;
}

MediaDouble::MediaDouble() : tempDir(tavi::test::scratchDir("media")) { g_current = this; }

MediaDouble::~MediaDouble() {
    // A newer double may have replaced this one and must stay current.
    if (g_current == this) g_current = nullptr;
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing.
    if (!tempDir.empty()) std::filesystem::remove_all(tempDir, ignored);
}

MediaDouble *MediaDouble::current() { return g_current; }

}  // namespace tavi::test::content
