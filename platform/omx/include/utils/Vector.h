// The media framework's vector of this machine's platform layer: an ordered, growable array of
// values, with the calls the plug-ins and their callers use (add, size, item access, clear).
#pragma once

#include <cstddef>
#include <new>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace android {

template <typename T>
class Vector {
  public:
    // Appends a copy of `item`; returns its index, or -1 when memory ran out (nothing added).
    ssize_t add(const T &item) noexcept {
        try {
            items_.push_back(item);
        } catch (const std::bad_alloc &) {
            return -1;
        }
        return static_cast<ssize_t>(items_.size() - 1);
    }
    ssize_t push_back(const T &item) noexcept { return add(item); }

    size_t size() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    void clear() { items_.clear(); }

    const T &itemAt(size_t index) const { return items_.at(index); }
    const T &operator[](size_t index) const { return items_.at(index); }
    T &editItemAt(size_t index) { return items_.at(index); }

  private:
    std::vector<T> items_;
};

}  // namespace android
