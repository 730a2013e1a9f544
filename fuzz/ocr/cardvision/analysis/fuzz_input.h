// Reading fuzz input: bytes taken one by one from the front, zeros once it is used up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvfuzz {

class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int range(int lo, int hi) {
        return lo + static_cast<int>(word() % static_cast<unsigned>(hi - lo + 1));
    }
    int16_t signedWord() { return static_cast<int16_t>(word()); }
    unsigned word() { return static_cast<unsigned>(byte()) | static_cast<unsigned>(byte()) << 8; }
    size_t left() const { return size_ - pos_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace cvfuzz
