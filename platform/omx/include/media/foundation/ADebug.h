// The media foundation's fatal assertion of this machine's platform layer: CHECK_EQ(x, y)
// evaluates both sides once and, when they differ, logs "<file>:<line> CHECK_EQ( x,y) failed: "
// with the two values joined by " vs. " at fatal priority, then aborts the process. It guards
// invariants whose violation leaves no sound way to go on.
#pragma once

#include <android/log.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace android {

template <typename T>
std::string checkValueText(const T &value) {
    if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return std::to_string(value);
    } else {
        return "?";
    }
}

[[noreturn]] inline void checkFailed(const char *file, int line, const char *what,
                                     const std::string &left, const std::string &right) {
    __android_log_print(ANDROID_LOG_FATAL, nullptr, "%s:%d %s%s vs. %s", file, line, what,
                        left.c_str(), right.c_str());
    abort();
}

}  // namespace android

#define CHECK_EQ(x, y)                                                                           \
    do {                                                                                         \
        const auto &checkLeft_ = (x);                                                            \
        const auto &checkRight_ = (y);                                                           \
        if (!(checkLeft_ == checkRight_)) {                                                      \
            ::android::checkFailed(__FILE_NAME__, __LINE__, "CHECK_EQ( " #x "," #y ") failed: ", \
                                   ::android::checkValueText(checkLeft_),                        \
                                   ::android::checkValueText(checkRight_));                      \
        }                                                                                        \
    } while (0)
