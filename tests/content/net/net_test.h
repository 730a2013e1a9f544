// Shared helpers of the internet library's tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tavi::test::net {

// Polls the condition every few milliseconds until it holds or the (generous) deadline passes.
inline bool waitFor(const std::function<bool()> &condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tavi::test::net
