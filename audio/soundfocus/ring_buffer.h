// A ring of 16-bit samples, the store under the driver's latency queue. The write index runs
// ahead of the read index; `wrapped` is set while the write index has passed the end of the
// storage and started again behind the read index, so read == write means empty when not
// wrapped and full when wrapped.
#pragma once

#include <vector>

namespace qvutil {

class RingBuffer {
  public:
    // Result of an operation asked for a count outside what it accepts.
    static constexpr int kBadCount = -1;

    explicit RingBuffer(int capacity);
    virtual ~RingBuffer() = default;

    int Size() const;
    // Stores up to n samples (what does not fit is dropped); -1 for n < 0 or n > capacity.
    int Write(const short *src, int n);
    // Takes up to n samples into dst (entries beyond what was stored are left as they were);
    // -1 for n <= 0 or n > capacity.
    int Read(short *dst, int n);
    // Moves the read index back over n slots, offering again what they hold.
    int Stuff(int n);
    // Drops up to n stored samples.
    int Flush(int n);

    int capacitySlots() const { return capacity; }

    // The ring's invariant: the storage holds `capacity` slots; both indices lie within
    // [0, capacity]; unwrapped, the read index is at or behind the write index, and wrapped, the
    // write index is at or behind the read index; so the fill (Size) lies within [0, capacity].
    // Every operation asserts it after changing the ring.
    bool isConsistent() const;

  private:
    int read_index = 0;
    int write_index = 0;
    int capacity;
    bool wrapped = false;
    std::vector<short> storage;
};

}  // namespace qvutil
