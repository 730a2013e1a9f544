// Android log library stand-in: formats a message and writes it as a single line
// "<P>/<tag>: <text>" to standard error (or to an installed sink), one writer at a time so that
// lines from concurrent threads never interleave.
#include <android/log.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <unistd.h>

#define LOG_API extern "C" __attribute__((visibility("default")))

namespace {

// Held for the whole write, including the sink call, and not recursive: a sink must not log or
// install another sink itself, or its thread would block on this lock.
std::mutex g_lock;
tavi_log_sink_fn g_sink = nullptr;
void *g_sinkContext = nullptr;

// The priority is the index into the letters, so 4 gives 'I'; values outside the table give '?'.
char priorityLetter(int prio) {
    static const char letters[] = "??VDIWEFS";
    return (prio >= 0 && prio <= ANDROID_LOG_SILENT) ? letters[prio] : '?';
}

// A write may take only part of the data, hence the loop; on an error the rest of the line is
// dropped.
void writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

LOG_API int __android_log_write(int prio, const char *tag, const char *text) {
    if (tag == nullptr) tag = "";
    if (text == nullptr) text = "";
    std::lock_guard<std::mutex> hold(g_lock);
    // The sink gets the text as passed, trailing newlines included.
    if (g_sink != nullptr) {
        g_sink(prio, tag, text, g_sinkContext);
        return 1;
    }
    std::string line;
    // The 5 covers the letter, the slash, the colon with its space, and the final newline.
    line.reserve(strlen(tag) + strlen(text) + 5);
    line += priorityLetter(prio);
    line += '/';
    line += tag;
    line += ": ";
    line += text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    line += '\n';
    writeAll(STDERR_FILENO, line.data(), line.size());
    return static_cast<int>(line.size());
}

LOG_API int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap) {
    if (fmt == nullptr) return __android_log_write(prio, tag, "");
    char small[1024];
    va_list copy;
    // Measuring uses up the copy, leaving ap intact for the second pass below.
    va_copy(copy, ap);
    int needed = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (needed < 0) return __android_log_write(prio, tag, fmt);
    // The count leaves out the NUL: 1023 characters still fit, 1024 go to the heap.
    if (static_cast<size_t>(needed) < sizeof small) return __android_log_write(prio, tag, small);
    std::vector<char> big(static_cast<size_t>(needed) + 1);
    vsnprintf(big.data(), big.size(), fmt, ap);
    return __android_log_write(prio, tag, big.data());
}

LOG_API int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return rc;
}

// Once this returns, the previous sink is no longer running; a null sink restores standard error.
LOG_API void tavi_log_set_sink(tavi_log_sink_fn sink, void *context) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_sink = sink;
    g_sinkContext = context;
}
