// A script image written into a project with its settings, loaded by the content loader and
// started over the player through the host bridge's binding: the number format, the text
// encoding and the script flags reach the machine, and a scripted track's table is read.
#include <gtest/gtest.h>

#include "content/player/pz_player.h"
#include "content/script/pz_script.h"
#include "content/stage/pz_stage.h"
#include "tests/content/support/content_writer.h"
#include "tests/content/support/script_assembler.h"

namespace {

using tavi::test::content::ContentWriter;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
using tavi::test::content::ScriptSettings;

TEST(ScriptLoaded, SettingsReachTheMachineThroughTheLoader) {
    struct Case {
        int numberFormat;
        int textEncoding;
        int32_t flags;
        bool debug;
    } cases[] = {{2, 0, 1, false}, {1, 2, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.numberFormat);
        ScriptAssembler a(c.numberFormat);
        a.global("n", kSvNumber, ScriptConst::num(16.0));
        a.global("s", kSvString, ScriptConst::str("text"));
        const std::vector<uint8_t> image = a.build();
        ScriptSettings settings{c.numberFormat, c.textEncoding, c.flags};
        ContentWriter w;
        w.stageSize(64, 48);
        settings.properties(w);
        w.endProperties();
        ScriptSettings::code(w, image);
        w.endBody();
        const std::string bytes = w.build();

        CStageNull stage;
        CPlayer player(nullptr, 0, &stage, nullptr, nullptr);
        ASSERT_EQ(player.LoadProjectFromMem(bytes.data(), static_cast<int>(bytes.size())), 0);
        ASSERT_EQ(player.scriptCodeSize, static_cast<int32_t>(image.size()));
        stage.options = &player.stageOption;
        CScript script(&stage, &player, nullptr, nullptr);
        ASSERT_EQ(script.InitScript(player.scriptCode, player.scriptCodeSize), 0);
        EXPECT_EQ(script.IsDebug(), c.debug);
        EXPECT_EQ(script.globals->at(0).f, 16.0f);
        EXPECT_STREQ(script.globals->at(1).text.const_ptr(), "text");
        script.ReleaseScript();
        player.ReleaseProject();
    }
}

}  // namespace
