// The MMI bridge over the scripted platform layer: the observer table handed over at start, what
// each screen type passes to the layer, the held texts dropped after every screen while a
// download's maximum progress stays, the option list's count-0 case, copies that cannot be made,
// and the context's life with and without the engine core.
#include "dm/sdk/source/engine/core/qxa_mmi.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_core.h"
#include "tests/dm/support/mmi_script.h"
#include "tests/dm/sdk/source/pkg/util/qxa_pl_malloc_hook.h"

namespace {

using tavi::test::dm::MmiScreen;
using tavi::test::dm::MmiScript;

// The scripted layer is one instance shared by all tests, so it is reset before the engine starts
// and again after it ends. Destroying the engine must also leave no MMI context behind.
class MmiBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        MmiScript::instance().reset();
        ASSERT_EQ(0, QXA_create(nullptr));
    }
    void TearDown() override {
        QXA_destroy();
        EXPECT_EQ(nullptr, QXA_CORE_Context_getMMIContext());
        MmiScript::instance().reset();
    }
    // Gives a default screen when none was shown, so that a test fails on its comparisons instead
    // of calling back() on an empty vector.
    static MmiScreen lastScreen() {
        const std::vector<MmiScreen> screens = MmiScript::instance().screens();
        return screens.empty() ? MmiScreen{} : screens.back();
    }
};

TEST_F(MmiBridge, StartHandsTheObserverTableToTheLayer) {
    // 1 means that the layer took the table; without a layer the same call gives 0.
    EXPECT_EQ(1, TDM_MMI_init());
    EXPECT_TRUE(MmiScript::instance().initialised());
    TDM_MMI_term();
    EXPECT_FALSE(MmiScript::instance().initialised());
}

TEST_F(MmiBridge, EachScreenTypePassesItsRecords) {
    const char *options[] = {"red", "green", "blue"};
    // One set of options serves all the screen types below, and each block checks the values its
    // own type passes on.
    SESS_UIAlertOptions o{};
    o.minDisplayTime = 3;
    o.maxDisplayTime = 9;
    o.maxLength = 6;
    o.echoType = 1;
    o.inputType = 5;
    char defaultText[] = "0123";
    o.defaultText = defaultText;

    ASSERT_EQ(0, TDM_MMI_setDisplayText("Info"));
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_INFO, &o));
    MmiScreen s = lastScreen();
    EXPECT_EQ(2, s.type);
    EXPECT_EQ("Info", s.text);
    EXPECT_EQ(3u, s.minDisplayTime);
    EXPECT_EQ(9u, s.maxDisplayTime);

    // The text is set again for each screen because showing one drops it.
    ASSERT_EQ(0, TDM_MMI_setDisplayText("Number?"));
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_INPUT, &o));
    s = lastScreen();
    EXPECT_EQ(4, s.type);
    EXPECT_EQ(6u, s.maxLength);
    EXPECT_EQ(1u, s.echoType);
    EXPECT_EQ(5u, s.inputType);
    EXPECT_EQ("0123", s.defaultText);

    for (int type : {TDM_MMI_SCREEN_SINGLE_CHOICE, TDM_MMI_SCREEN_MULTI_CHOICE}) {
        SCOPED_TRACE(type);
        // The list goes with the screen as well, so the second pass has to supply it anew. Both
        // choice types receive the same records and differ in the type and the multipleSelection
        // flag.
        ASSERT_EQ(0, TDM_MMI_setOptionList(options, 0b100, 3));
        ASSERT_EQ(0, TDM_MMI_setDisplayText("Colour?"));
        EXPECT_EQ(0, TDM_MMI_setScreen(type, &o));
        s = lastScreen();
        EXPECT_EQ(type, s.type);
        // The extra parentheses are needed: the preprocessor does not group by braces, so the
        // commas in the list would split the macro's arguments.
        EXPECT_EQ((std::vector<std::string>{"red", "green", "blue"}), s.options);
        EXPECT_EQ(0b100u, s.defaultSelection);
        EXPECT_EQ(type == TDM_MMI_SCREEN_MULTI_CHOICE, s.multipleSelection);
    }
}

TEST_F(MmiBridge, ConfirmationDefaultIsShiftedDownByOne) {
    for (uint32_t given : {0u, 1u, 2u}) {
        SESS_UIAlertOptions o{};
        o.defaultConfirmation = given;
        EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_CONFIRM, &o));
        // 0 becomes -1, 1 becomes 0 and 2 becomes 1. The cast comes before the subtraction because
        // 0u - 1 would wrap to a large unsigned number.
        EXPECT_EQ(static_cast<int32_t>(given) - 1, lastScreen().defaultCommand);
    }
}

TEST_F(MmiBridge, EveryScreenStartsEmptyButTheMaximumProgressStays) {
    const char *options[] = {"a", "b"};
    TDM_MMI_setMaxProgress(1000);
    ASSERT_EQ(0, TDM_MMI_setOptionList(options, 1, 2));
    ASSERT_EQ(0, TDM_MMI_setDisplayText("first"));
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_SINGLE_CHOICE, nullptr));
    EXPECT_EQ(2u, lastScreen().options.size());

    // Nothing was set since the previous screen, so any text, option or selection seen here would
    // be left over from it.
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_SINGLE_CHOICE, nullptr));
    const MmiScreen second = lastScreen();
    EXPECT_EQ("", second.text);
    EXPECT_TRUE(second.options.empty());
    EXPECT_EQ(0u, second.defaultSelection);

    TDM_MMI_setCurrentProgress(500);
    // Setting the maximum reports at once, with progress 0. The second pair still carries 1000
    // after two screens, and there is no third pair, so the screens themselves report no progress.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{0, 1000}, {500, 1000}};
    EXPECT_EQ(expected, MmiScript::instance().progress());
}

TEST_F(MmiBridge, ProgressWithoutAMaximumReportsAgainstZero) {
    // No maximum was set in this test, so the report goes out with 0 as its total; a layer that
    // computes a percentage has to allow for that.
    TDM_MMI_setCurrentProgress(42);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{42, 0}};
    EXPECT_EQ(expected, MmiScript::instance().progress());
}

TEST_F(MmiBridge, AnOptionListOfNoneKeepsTheEarlierOne) {
    const char *options[] = {"x", "y"};
    ASSERT_EQ(0, TDM_MMI_setOptionList(options, 2, 2));
    // A count of 0 succeeds without storing anything: the selection 7 is ignored too, and the
    // screen below still shows 2.
    EXPECT_EQ(0, TDM_MMI_setOptionList(nullptr, 7, 0));
    // A new list replaces the earlier one entirely.
    const char *shorter[] = {"z"};
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_MULTI_CHOICE, nullptr));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), lastScreen().options);
    EXPECT_EQ(2u, lastScreen().defaultSelection);
    ASSERT_EQ(0, TDM_MMI_setOptionList(options, 0, 2));
    ASSERT_EQ(0, TDM_MMI_setOptionList(shorter, 0, 1));
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_MULTI_CHOICE, nullptr));
    // If the second call only overwrote entries from the front, "y" would still follow "z".
    EXPECT_EQ(std::vector<std::string>{"z"}, lastScreen().options);
}

TEST_F(MmiBridge, NullDisplayTextStoresNothing) {
    ASSERT_EQ(0, TDM_MMI_setDisplayText("kept"));
    // Null is accepted but does not clear the text. Showing a screen does that, as the next test
    // checks even for a refused one.
    EXPECT_EQ(0, TDM_MMI_setDisplayText(nullptr));
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_INFO, nullptr));
    EXPECT_EQ("kept", lastScreen().text);
}

TEST_F(MmiBridge, RefusedScreensReturnTheLayersResultAndStillDropTheTexts) {
    for (uint16_t refused : {uint16_t{1}, uint16_t{2}, uint16_t{9}}) {
        MmiScript::instance().setScreenResult(refused);
        ASSERT_EQ(0, TDM_MMI_setDisplayText("no"));
        // The layer's result comes back as it is, including 9, and is not folded into one error
        // code.
        EXPECT_EQ(refused, TDM_MMI_setScreen(TDM_MMI_SCREEN_INFO, nullptr));
    }
    MmiScript::instance().setScreenResult(0);
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_INFO, nullptr));
    // The last refused round had set "no"; an empty text here shows that it was dropped although
    // its screen failed.
    EXPECT_EQ("", lastScreen().text);
}

TEST_F(MmiBridge, CopiesThatCannotBeMade) {
    using tavi::test::allocFaults;
    const char *options[] = {"one", "two", "three"};
    // Make the context first, so that the failures below hit the copies.
    ASSERT_EQ(0, TDM_MMI_setDisplayText(nullptr));
    allocFaults().failFrom(0);
    // With every allocation failing, the text copy has its own code, while an option array that
    // cannot be made gives the same code as a missing context.
    EXPECT_EQ(TDM_MMI_ERR_COPY, TDM_MMI_setDisplayText("text"));
    EXPECT_EQ(TDM_MMI_ERR_NO_CONTEXT, TDM_MMI_setOptionList(options, 0, 3));
    // The array and the first copy are made, the second copy fails: one copy stays counted.
    allocFaults().failFrom(2);
    EXPECT_EQ(TDM_MMI_ERR_OPTION_COPY, TDM_MMI_setOptionList(options, 0, 3));
    // Allocation has to work again before the screen is shown, so that its result depends only on
    // what the failed call left behind.
    allocFaults().disarm();
    EXPECT_EQ(0, TDM_MMI_setScreen(TDM_MMI_SCREEN_SINGLE_CHOICE, nullptr));
    // The count follows the copies made, not the 3 asked for, so the screen does not reach the
    // entries for "two" and "three".
    EXPECT_EQ(std::vector<std::string>{"one"}, lastScreen().options);
}

// Runs without the fixture, so no engine exists. Initialising reports success but makes no
// context, which the calls after it show by their error.
TEST(MmiBridgeWithoutCore, NothingIsMadeWithoutTheEngine) {
    MmiScript::instance().reset();
    EXPECT_EQ(0, QXA_MMI_init());
    EXPECT_EQ(TDM_MMI_ERR_NO_CONTEXT, TDM_MMI_setDisplayText("x"));
    const char *options[] = {"a"};
    // The zero count is answered before a context is needed; one option is enough to get the error
    // on the next line.
    EXPECT_EQ(0, TDM_MMI_setOptionList(nullptr, 0, 0)) << "nothing to store";
    EXPECT_EQ(TDM_MMI_ERR_NO_CONTEXT, TDM_MMI_setOptionList(options, 0, 1));
    EXPECT_EQ(TDM_MMI_ERR_NO_CONTEXT, TDM_MMI_setScreen(TDM_MMI_SCREEN_INFO, nullptr));
    TDM_MMI_setMaxProgress(10);
    TDM_MMI_setCurrentProgress(5);
    // The two progress calls return nothing, so the script's empty list is the evidence that they
    // did not reach the layer.
    EXPECT_TRUE(MmiScript::instance().progress().empty());
    EXPECT_TRUE(MmiScript::instance().screens().empty());
    QXA_MMI_term();
}

}  // namespace
