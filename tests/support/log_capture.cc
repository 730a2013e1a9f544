// Log capture for tests, through the log library's sink.
#include "tests/support/log_capture.h"

#include <android/log.h>

namespace tavi::test {

// Gathers log lines in memory by registering the static sink() for the object's lifetime. The
// object itself travels as the context pointer, which is how sink() finds the instance to append
// to. Writers and readers meet only at lines_, guarded by lock_, and lines() hands out a copy.
LogCapture::LogCapture() { tavi_log_set_sink(&LogCapture::sink, this); }

LogCapture::~LogCapture() { tavi_log_set_sink(nullptr, nullptr); }

void LogCapture::sink(int prio, const char *tag, const char *text, void *context) {
    auto *self = static_cast<LogCapture *>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->lines_.push_back({prio, tag, text});
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

// Takes no lock itself: count() locks the non-recursive mutex, so locking here as well would
// deadlock.
bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

size_t LogCapture::count(std::string_view text) const {
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const auto &line : lines_) {
        // A line counts once, however often the text occurs in it.
        if (line.text.find(text) != std::string::npos) ++n;
    }
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
}

std::string LogCapture::dump() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::string out;
    for (const auto &line : lines_) {
        out += std::to_string(line.prio) + "/" + line.tag + ": " + line.text + "\n";
    }
    return out;
}

}  // namespace tavi::test
