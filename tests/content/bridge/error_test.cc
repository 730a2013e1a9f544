// Engine result names, script error texts and the log writer's gate on the current instance's
// info log.
#include <gtest/gtest.h>

#include <string>

#include "content/base/pze_instance.h"
#include "content/bridge/pze_error.h"
#include "tests/support/log_capture.h"

namespace {

using tavi::test::LogCapture;

// Checks how engine results, script errors and info lines reach the log. Each case captures the
// log afresh and compares the complete text, while the two error functions must also hand a result
// back: the engine one its own code, the script one ERR_SCRIPT whatever the cause. The last test
// ties info lines to the thread's current instance.
TEST(PzeErrorTest, ErrorOutLogsTheNameAndReturnsTheCode) {
    struct Case {
        int32_t code;
        const char *line;  // null: nothing is logged
    };
    // The logged file is the path's last component. Codes without a name, 25 and -3, are logged as
    // ERR_UNKNOWN but still returned unchanged, and the jump request passes through silently.
    const Case cases[] = {
        {ERR_OK, "ERR_OK(0) line=7 file=frame.cc\n"},
        {ERR_FILENOTFOUND, "ERR_FILENOTFOUND(6) line=7 file=frame.cc\n"},
        {ERR_JUMPPROJECT, "ERR_JUMPPROJECT(19) line=7 file=frame.cc\n"},
        {kPzeJumpRequest, nullptr},
        {25, "ERR_UNKNOWN(25) line=7 file=frame.cc\n"},
        {-3, "ERR_UNKNOWN(-3) line=7 file=frame.cc\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        LogCapture log;
        EXPECT_EQ(ErrorOut(c.code, 7, "/src/content/bridge/frame.cc"), c.code);
        if (c.line == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << log.dump();
            continue;
        }
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.lines()[0].text, c.line);
        EXPECT_EQ(log.lines()[0].tag, "PrismEngine(N)");
        EXPECT_EQ(log.lines()[0].prio, kPzeLogError);
    }
}

TEST(PzeErrorTest, ScriptErrorsPickTheLowestBit) {
    struct Case {
        uint32_t code;
        const char *text;
    };
    // With 0x10000 and 0x4 both set, 0x4 decides the text. In 0xE0000200 bit 0x200 lies below the
    // three top bits and wins; those top bits alone have no text of their own and give the
    // fallback, as 0 does.
    const Case cases[] = {
        {0x1, "Invalid variant type is used."},         {0xE0000200, "Function is not implement."},
        {0x10000 | 0x4, "Invalid value is specified."}, {0x10000, "Stack overflowed."},
        {0xE0000000, "It is a strange error."},         {0, "It is a strange error."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        LogCapture log;
        EXPECT_EQ(ErrorOutScript(c.code, 42, "script/sc_exec.cc", 0x1234), ERR_SCRIPT);
        ASSERT_EQ(log.lines().size(), 1u) << log.dump();
        EXPECT_EQ(log.lines()[0].text,
                  std::string("SCRERR: ") + c.text + " [codepos=0x001234] (sc_exec.cc:42)");
    }
}

TEST(PzeErrorTest, InfoLinesNeedTheInstancesInfoLog) {
    PZE_INSTANCE instance{};
    LogCapture log;
    // With no current instance the info line is written; the gate applies only once an instance is
    // set, and then not to errors.
    AndroidLogWrite(kPzeLogInfo, "no instance %d", 1);
    SetThreadGlobals(&instance);
    AndroidLogWrite(kPzeLogInfo, "info off %d", 2);
    AndroidLogWrite(kPzeLogError, "error %d", 3);
    instance.infoLog = 1;
    AndroidLogWrite(kPzeLogInfo, "info on %d", 4);
    // The instance is a local of this test, so the thread must stop pointing at it before it goes
    // out of scope.
    SetThreadGlobals(nullptr);
    std::string texts;
    for (const auto &line : log.lines()) texts += line.text + ";";
    EXPECT_EQ(texts, "no instance 1;error 3;info on 4;");
}

}  // namespace
