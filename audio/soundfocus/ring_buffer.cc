// 16-bit sample ring of the audio-zoom latency queue.
#include "audio/soundfocus/ring_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

namespace qvutil {

RingBuffer::RingBuffer(int cap) : capacity(cap) {
    if (cap <= 0) throw std::invalid_argument("ring capacity must be positive");
    storage.assign(static_cast<size_t>(cap), 0);
    assert(isConsistent());
}

int RingBuffer::Size() const { return write_index - read_index + (wrapped ? capacity : 0); }

bool RingBuffer::isConsistent() const {
    if (capacity <= 0 || storage.size() != static_cast<size_t>(capacity)) return false;
    if (read_index < 0 || read_index > capacity || write_index < 0 || write_index > capacity) {
        return false;
    }
    // Unwrapped, the samples run from the read index up to the write index; wrapped, from the
    // read index to the end and on from the start up to the write index.
    if (wrapped ? write_index > read_index : read_index > write_index) return false;
    const int size = Size();
    return size >= 0 && size <= capacity;
}

int RingBuffer::Write(const short *src, int n) {
    if (n < 0 || n > capacity) return kBadCount;
    int r = n;
    if (!wrapped) {
        if (capacity - write_index >= n) {
            std::memcpy(storage.data() + write_index, src, sizeof(short) * n);
            write_index += n;
            assert(isConsistent());
            return n;
        }
        const int head = capacity - write_index;
        std::memcpy(storage.data() + write_index, src, sizeof(short) * head);
        wrapped = true;
        write_index = 0;
        r = n - head;
    }
    // Wrapped: the free slots lie between the write index and the read index.
    const int e = std::clamp(read_index - write_index, 0, r);
    std::memcpy(storage.data() + write_index, src + (n - r), sizeof(short) * e);
    write_index += e;
    assert(isConsistent());
    return n - r + e;
}

int RingBuffer::Read(short *dst, int n) {
    if (n <= 0 || n > capacity) return kBadCount;
    int r = n;
    if (wrapped) {
        if (capacity - read_index >= n) {
            std::memcpy(dst, storage.data() + read_index, sizeof(short) * n);
            read_index += n;
            assert(isConsistent());
            return n;
        }
        const int head = capacity - read_index;
        std::memcpy(dst, storage.data() + read_index, sizeof(short) * head);
        wrapped = false;
        read_index = 0;
        r = n - head;
    }
    const int e = std::clamp(write_index - read_index, 0, r);
    std::memcpy(dst + (n - r), storage.data() + read_index, sizeof(short) * e);
    read_index += e;
    assert(isConsistent());
    return n - r + e;
}

int RingBuffer::Stuff(int n) {
    if (n <= 0 || n > capacity) return kBadCount;
    int r = n;
    if (!wrapped) {
        if (read_index >= n) {
            read_index -= n;
            assert(isConsistent());
            return n;
        }
        wrapped = true;
        if (write_index == capacity) {
            // The storage is filled up to its end: the last slot holds a sample, so the free
            // slots are exactly those in front of the read index. Seen as wrapped, the write
            // index is at 0.
            write_index = 0;
        } else {
            // Step back to the start, then one more slot onto the end of the storage.
            r = n - read_index - 1;
            read_index = capacity - 1;
        }
    }
    const int e = std::clamp(read_index - write_index, 0, r);
    read_index -= e;
    assert(isConsistent());
    return n - r + e;
}

int RingBuffer::Flush(int n) {
    if (n <= 0 || n > capacity) return kBadCount;
    int r = n;
    if (wrapped) {
        if (capacity - read_index >= n) {
            read_index += n;
            assert(isConsistent());
            return n;
        }
        r = n - (capacity - read_index);
        wrapped = false;
        read_index = 0;
    }
    const int e = std::clamp(write_index - read_index, 0, r);
    read_index += e;
    assert(isConsistent());
    return n - r + e;
}

}  // namespace qvutil
