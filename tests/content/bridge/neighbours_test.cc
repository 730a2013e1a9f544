// A player with nothing loaded and no stage: it starts nothing and renders nothing, and says so.
#include <gtest/gtest.h>

#include "content/bridge/pze_error.h"
#include "content/player/pz_player.h"

namespace {

void pump() {}
void onEnd(void *) {}

TEST(NeighbourDefaultsTest, AnEmptyPlayer) {
    PZE_INSTANCE instance{};
    CPlayer player(&instance, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(player.LoadProject("/p/a.pze"), ERR_FILENOTFOUND);
    EXPECT_EQ(player.StageInit(nullptr, nullptr, false), ERR_GRAPHICSAPIINIT);
    EXPECT_EQ(player.ProjectInit(onEnd, &instance, 1, false), ERR_PROJECT);
    POINT size = player.GetStageSize();
    EXPECT_EQ(size.x, 0);
    EXPECT_EQ(size.y, 0);
    EXPECT_FALSE(player.IsStageOK());
    player.MakeScore();
    EXPECT_EQ(player.RenderStage(), ERR_OK);  // no project: nothing to render
    player.FrameTimeWait(pump);
    EXPECT_STREQ(player.GetJumpProjectName(), "");
    player.ReleaseProject();
    EXPECT_FALSE(player.CastCheck(0, 1));
    EXPECT_EQ(instance.finished, 0);  // the end callback never ran
}

}  // namespace
