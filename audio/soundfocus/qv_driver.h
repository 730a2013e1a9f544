// The processing driver behind the C interface: the one library state, the mapping of processing
// modes to chain slots, the latency queue, and the block driver. Internal to the library; tests
// read the state through qvState().
#pragma once

#include <array>
#include <memory>

#include "audio/soundfocus/audio_effect_factory.h"
#include "audio/soundfocus/audio_effect_filter.h"
#include "audio/soundfocus/ring_buffer.h"

namespace qvutil {

// Holds input until a whole block can be processed and processed samples until they are handed
// out, so that the chain path returns its input exactly block_frames late for any call size.
class AudioQueue {
  public:
    AudioQueue(int block_frames, int channel_count);
    virtual ~AudioQueue() = default;

    // Results of PushWaitedQueue.
    static constexpr int kOutputReady = 0;     // channels[] hold n delayed output frames
    static constexpr int kBlockToProcess = 1;  // channels[] hold one whole block to process

    // Queues n frames of each channel. Returns kBlockToProcess when channels[] now hold one whole
    // block to be processed; kOutputReady when they already hold n delayed output frames.
    int PushWaitedQueue(short *const channels[], int n);
    // Queues a processed block and hands out n delayed output frames in channels[].
    int PushProcessedQueue(short *const channels[], int n);

    int waitedSize() const { return waited[0]->Size(); }
    int processedSize() const { return processed[0]->Size(); }

  private:
    int block_frames;
    int channel_count;
    std::array<std::shared_ptr<RingBuffer>, 2> waited;
    std::array<std::shared_ptr<RingBuffer>, 2> processed;
};

struct QvState {
    int steer_region = 0;
    int zoom_angle = 0;
    bool initialised = false;
    std::array<std::shared_ptr<AudioEffectFilter>, 6> chains;
    std::shared_ptr<AudioEffectFactory> factory;
    std::shared_ptr<AudioQueue> queue;
    int zoom_slot = 0;
    float common_amp_db = 0.0f;
    int reverse_flag = 0;
    float common_gain = 0.0f;
};

const QvState &qvState();

// Chain slot of a processing mode (slot 0 for the request), or the mode of a slot (slot > 0).
int convert_mode(int slot, int mode);

constexpr int kBlockFrames = 256;
constexpr int kChannels = 2;
constexpr const char *kConfigPath = "/data/local/qvconfig2.txt";

}  // namespace qvutil
