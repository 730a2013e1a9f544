// The filter framework of the audio-zoom library: AudioEffectFilter, the base of every processing
// stage (a shared parameter set, an initialisation step, 16-bit and float processing of one block
// of both channels, logging, and a hook that applies a changed parameter), and AudioFilterArray,
// a chain that runs its members in order on the same two channel arrays.
#pragma once

#include <list>
#include <memory>
#include <type_traits>
#include <vector>

#include "audio/soundfocus/qv_params.h"

namespace qvutil {

class AudioEffectFilter {
  public:
    // A filter with an empty parameter set of its own.
    AudioEffectFilter();
    // A filter that shares `param` with others.
    explicit AudioEffectFilter(std::shared_ptr<AudioEffectParam> param);
    virtual ~AudioEffectFilter() = default;
    AudioEffectFilter(const AudioEffectFilter &) = delete;
    AudioEffectFilter &operator=(const AudioEffectFilter &) = delete;

    virtual void Init() {}
    virtual void Process(short * /*a*/, short * /*b*/) {}
    virtual void Process(float * /*a*/, float * /*b*/) {}
    virtual void print() const;
    virtual void doSet(int /*id*/) {}

    // Stores a value for `id` in the filter's set and lets the filter apply it. A float becomes a
    // float-typed value; a QvParams is stored as it is.
    template <class T>
    void Set(int id, const T &value) {
        static_assert(std::is_same_v<T, float> || std::is_same_v<T, QvParams>,
                      "Set takes a float or a QvParams");
        if (param) param->values[id] = QvParams(value);
        doSet(id);
    }

    const std::shared_ptr<AudioEffectParam> &parameters() const { return param; }

  protected:
    // Reads of the parameter set; a missing id reads as 0.
    int GetInt(int id) const;
    float GetFloat(int id) const;
    QvParams GetValue(int id) const;

    std::shared_ptr<AudioEffectParam> param;
};

class AudioFilterArray : public AudioEffectFilter {
  public:
    explicit AudioFilterArray(int frames);

    // Takes ownership of `filter`.
    void Add(AudioEffectFilter *filter);
    void Add(std::shared_ptr<AudioEffectFilter> filter);

    void Init() override;
    // Converts frame_count samples of each channel to float, runs the members, and writes back
    // truncated toward zero and clamped to -32767..32767.
    void Process(short *a, short *b) override;
    void Process(float *a, float *b) override;
    void print() const override;
    // Forwards the chain's own value of `id` to every member.
    void doSet(int id) override;

    const std::list<std::shared_ptr<AudioEffectFilter>> &membersList() const { return members; }
    int frames() const { return frame_count; }

  private:
    std::list<std::shared_ptr<AudioEffectFilter>> members;
    int frame_count;
    std::vector<float> work_a, work_b;  // float copies of the block, allocated once
};

}  // namespace qvutil
