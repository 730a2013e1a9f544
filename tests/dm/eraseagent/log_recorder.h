// Records the engine's log calls in a test of the lock-and-wipe client's engine: the test program
// defines the platform's two log entries itself, so every prefix and every message of the engine
// library reaches the recorder as one call each, with the level of the last prefix.
//
// Include this header from exactly one source file of a test program: it defines the entries.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

namespace law_test {

struct LogCall {
    bool prefix;
    int32_t level;
    std::string text;
};

class LogRecorder {
  public:
    static LogRecorder &get() {
        static LogRecorder recorder;
        return recorder;
    }
    void add(bool prefix, int32_t level, const char *text) {
        std::lock_guard<std::mutex> guard(lock_);
        if (prefix) level_ = level;
        calls_.push_back({prefix, prefix ? level : level_, text});
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }
    // The message calls (prefixes left out) in order.
    std::vector<std::string> messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> out;
        for (const LogCall &call : calls_) {
            if (!call.prefix) out.push_back(call.text);
        }
        return out;
    }
    // The message calls that contain the text.
    std::vector<std::string> messagesWith(const std::string &part) const {
        std::vector<std::string> out;
        for (const std::string &text : messages()) {
            if (text.find(part) != std::string::npos) out.push_back(text);
        }
        return out;
    }
    std::vector<LogCall> calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<LogCall> calls_;
    int32_t level_ = 0;
};

inline std::string formatted(const char *format, va_list args) {
    char buffer[4096];
    vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

}  // namespace law_test

extern "C" __attribute__((visibility("default"))) void QXA_Client_PL_logPrefix(int32_t level,
                                                                               const char *format,
                                                                               ...) {
    va_list args;
    va_start(args, format);
    const std::string text = law_test::formatted(format, args);
    va_end(args);
    law_test::LogRecorder::get().add(true, level, text.c_str());
}

extern "C" __attribute__((visibility("default"))) void QXA_Client_PL_logMsg(const char *format,
                                                                            ...) {
    va_list args;
    va_start(args, format);
    const std::string text = law_test::formatted(format, args);
    va_end(args);
    law_test::LogRecorder::get().add(false, 0, text.c_str());
}
