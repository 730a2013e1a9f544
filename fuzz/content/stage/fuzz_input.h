// The input reader of the stage's fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace stagefuzz {

// Reads the input front to back; past its end every read gives 0.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int8_t small() { return static_cast<int8_t>(byte()); }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
    int32_t int32() { return static_cast<int32_t>(word() | static_cast<uint32_t>(word()) << 16); }
    float real() { return static_cast<float>(small()) / 4; }
    bool flag() { return byte() & 1; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace stagefuzz
