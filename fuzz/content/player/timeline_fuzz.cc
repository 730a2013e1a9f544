// Fuzz target of the timeline: any bytes as a project image through the loader, then the render
// records and 200 frame steps, with seeks, frame holds and motion blends chosen from the input's
// bytes, over a stage without a back end. The sanitizers judge every record and element read.
#include <android/log.h>

#include <cstddef>
#include <cstdint>

#include "content/player/pz_player.h"
#include "content/stage/pz_stage.h"

namespace {

void dropLine(int, const char *, const char *, void *) {}

constexpr int kSteps = 200;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        tavi_log_set_sink(dropLine, nullptr);
        return true;
    }();
    (void)quiet;
    static PZE_INSTANCE instance{};
    SetThreadGlobals(&instance);
    CStageNull stage;
    CPlayer player(&instance, 0, &stage, nullptr, nullptr);
    if (player.LoadProjectFromMem(data, static_cast<int>(size)) == 0 &&
        player.InitializeTrack() == 0) {
        // The input's last bytes steer the script's side: seeks and blends.
        const uint8_t a = size > 0 ? data[size - 1] : 0;
        const uint8_t b = size > 1 ? data[size - 2] : 0;
        for (int i = 0; i < kSteps; ++i) {
            const int s = (a + i) % (player.scoreCount + 1) - (i % 7 == 0 ? 1 : 0);
            if (s >= 0 && s < player.scoreCount && i % 13 == (b & 7)) {
                player.scores[s].seekPending = 1;
                player.scores[s].requestedFrame = (b * i) % 64 - 3;
            } else if (s >= 0 && s < player.scoreCount) {
                player.scores[s].seekPending = 0;
            }
            if (i % 17 == (a & 15))
                player.SetMotionBlend(s, (b & 3) - 1, (a & 7) - 2, (i & 7) - 1, b & 1, a & 7);
            if (i % 29 == 5) player.ResetMotionBlend(s, (a & 3) - 1, b % 5);
            player.MakeScore();
        }
    }
    player.ReleaseProject();
    SetThreadGlobals(nullptr);
    return 0;
}
