// The audio-zoom driver: builds the chains, the latency queue and the common gain on the first
// processing call, runs the gain-only path or the block driver, and turns every failure into a
// result code so that no exception leaves the C interface.
#include "audio/soundfocus/qv_driver.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "audio/soundfocus/qv_log.h"
#include "audio/soundfocus/qv_params.h"
#include "audio/soundfocus/qv_sample.h"
#include "audio/soundfocus/soundfocus.h"

namespace qvutil {

namespace {

// The one library state; all zero when the library is loaded.
QvState g_state;

// Chain slot -> processing mode.
constexpr int kSlotModes[6] = {0, 7, 4, 5, 6, 1};

void build() {
    QvState &s = g_state;
    const std::string path(kConfigPath);  // carried through, never opened
    s.factory = std::make_shared<AudioEffectFactory>(path, 0);
    for (int slot = 0; slot < 6; ++slot) {
        s.chains[slot] = s.factory->CreateAudioFilter(path, convert_mode(slot, 0));
    }
    s.zoom_slot = convert_mode(0, 7);
    s.queue = std::make_shared<AudioQueue>(kBlockFrames, kChannels);

    auto common = std::make_shared<DefaultParam>(common_params1);
    common->set_params(path);
    float amp_db = 0.0f;
    common->Get(14, amp_db);
    s.common_amp_db = amp_db < 0.0f ? 0.0f : amp_db;
    s.common_gain = std::pow(10.0f, s.common_amp_db * 0.05f);
    int reverse = 0;
    common->Get(2, reverse);
    s.reverse_flag = reverse;

    QV_LOGV("Quorvale Init Success.");
    QV_LOGV("Quorval LIB Ver = %s", QvInfo());
    s.initialised = true;
}

void process_mode(short *channel0, short *channel1, int mode) {
    QvState &s = g_state;
    if (mode < 1 || mode > 7) return;
    if (mode == 7) s.chains[s.zoom_slot]->Set(47, QvParams(s.zoom_angle));
    s.chains[convert_mode(0, mode)]->Process(channel0, channel1);
}

void buffer_process(short *block, int n, int mode) {
    short ch0[kBlockFrames] = {};
    short ch1[kBlockFrames] = {};
    for (int i = 0; i < n; ++i) {
        ch0[i] = block[2 * i];
        ch1[i] = block[2 * i + 1];
    }
    short *const channels[kChannels] = {ch0, ch1};
    if (g_state.queue->PushWaitedQueue(channels, n) == AudioQueue::kBlockToProcess) {
        process_mode(ch0, ch1, mode);
        g_state.queue->PushProcessedQueue(channels, n);
    }
    for (int i = 0; i < n; ++i) {
        block[2 * i] = ch0[i];
        block[2 * i + 1] = ch1[i];
    }
}

}  // namespace

const QvState &qvState() { return g_state; }

int convert_mode(int slot, int mode) {
    if (slot > 0) return slot < 6 ? kSlotModes[slot] : 0;
    if (mode <= 0) return 0;
    if (mode == 4) {
        // Steering runs only for a known region. (Adding an out-of-range region to the mode
        // could land on another mode's chain: region 3 would give the zoom chain.)
        if (g_state.steer_region < 0 || g_state.steer_region > 2) return 0;
        mode = 4 + g_state.steer_region;
    }
    for (int i = 0; i < 6; ++i) {
        if (kSlotModes[i] == mode) return i;
    }
    return 0;
}

AudioQueue::AudioQueue(int frames, int channels) : block_frames(frames), channel_count(channels) {
    // Rings for two channels, whatever the count: the driver always works on stereo.
    for (int c = 0; c < 2; ++c) {
        waited[c] = std::make_shared<RingBuffer>(3 * frames);
        processed[c] = std::make_shared<RingBuffer>(3 * frames);
        processed[c]->Stuff(frames);  // the first block handed out is silence
    }
}

int AudioQueue::PushWaitedQueue(short *const channels[], int n) {
    const int count = std::min(channel_count, 2);
    for (int c = 0; c < count; ++c) waited[c]->Write(channels[c], n);
    if (n < block_frames && waited[0]->Size() < block_frames) {
        processed[0]->Read(channels[0], n);
        processed[1]->Read(channels[1], n);
        return kOutputReady;
    }
    for (int c = 0; c < count; ++c) waited[c]->Read(channels[c], block_frames);
    return kBlockToProcess;
}

int AudioQueue::PushProcessedQueue(short *const channels[], int n) {
    for (int c = 0; c < 2; ++c) processed[c]->Write(channels[c], block_frames);
    for (int c = 0; c < 2; ++c) processed[c]->Read(channels[c], n);
    return 0;
}

}  // namespace qvutil

using qvutil::g_state;

extern "C" {

int quorvale_init(void) { return QvCreate(); }
int quorvale_process(short *buffer, int frames, int mode) {
    return QvProcess(buffer, frames, mode);
}
int quorvale_setangle(int angle) { return QvSetZoomRange(angle); }
int setSteeringRegion(int position) { return QvSetSteerAngle(position); }
int setNSEffect(int flag) { return QvSetNsEffect(flag); }
int quorvale_print(int mode) { return QvParamPrint(mode); }
void quorvale_deinit(void) { QvDestroy(); }
const char *getQvVersion(void) { return "Z5_HARBOR"; }

const char *QvInfo(void) { return "RELEASE"; }

int QvCreate(void) {
    QvSetZoomRange(90);
    QvSetSteerAngle(0);
    // The old chains, factory and queue stay until the next build replaces them.
    g_state.initialised = false;
    return QV_OK;
}

int QvSetZoomRange(int angle) {
    g_state.zoom_angle = std::clamp(angle, 0, 89);
    return QV_OK;
}

int QvSetSteerAngle(int position) {
    // 1-2 left, 3-4 centre, 5-6 right; the region is stored for every position (0 gives -1,
    // which selects no steering chain).
    // (Computed in 64 bits so that the lowest int position cannot overflow.)
    g_state.steer_region = static_cast<int>((static_cast<long long>(position) - 1) >> 1);
    return (position >= 1 && position <= 6) ? QV_OK : QV_NOT_READY;
}

int QvSetNsEffect(int flag) {
    if (!g_state.initialised) return QV_NOT_READY;
    g_state.factory->SetNsEnable(flag != 0);
    return QV_OK;
}

int QvParamPrint(int mode) {
    if (!g_state.initialised) return QV_NOT_READY;
    try {
        g_state.chains[qvutil::convert_mode(0, mode)]->print();
    } catch (...) {
        return QV_FAILED;
    }
    return QV_OK;
}

void QvDestroy(void) {}

int QvProcess(short *buffer, int frames, int mode) {
    if (buffer == nullptr && frames > 0) {
        QV_LOGE("Quorvale Process Error. Null Buffer.");
        return QV_FAILED;
    }
    if (!g_state.initialised) {
        try {
            qvutil::build();
        } catch (const std::bad_alloc &) {
            g_state.initialised = false;
            QV_LOGV("Quorvale Init Failure. Not Enough Memory.");
            return QV_FAILED;
        } catch (...) {
            g_state.initialised = false;
            QV_LOGE("Quorvale Init Failure. Exception Error.");
            return QV_FAILED;
        }
        // The call that builds takes the gain-only path; the requested mode applies from the
        // next call on.
        mode = 0;
    }
    const int slot = qvutil::convert_mode(0, mode);
    if (slot == 0) {
        const float gain = g_state.common_gain;
        if (gain > 1.0f) {
            const long samples = 2L * std::max(frames, 0);
            for (long i = 0; i < samples; ++i) {
                buffer[i] = qvutil::toSample(static_cast<float>(buffer[i]) * gain, -32768, 32767);
            }
        }
        return QV_OK;
    }
    try {
        if (g_state.reverse_flag != 0) {
            for (long i = 0; i < frames; ++i) {
                buffer[2 * i + 1] = static_cast<short>(-static_cast<int>(buffer[2 * i + 1]));
            }
        }
        for (int start = 0; start < frames; start += qvutil::kBlockFrames) {
            const int n = std::min(qvutil::kBlockFrames, frames - start);
            qvutil::buffer_process(buffer + 2L * start, n, mode);
        }
    } catch (...) {
        g_state.initialised = false;
        QV_LOGE("Quorvale Process Error. Exception Error.");
        return QV_FAILED;
    }
    return QV_OK;
}

}  // extern "C"
