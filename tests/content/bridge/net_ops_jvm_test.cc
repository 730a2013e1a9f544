// A GET from a script through the Java host: the script opens and starts a request on the internet
// service, the fixture class fetches from a loopback server, and the script's status and file-name
// operations report the finished transfer and the file that holds the server's bytes.
#include <gtest/gtest.h>

#include <string>

#include "content/net/rj_http_script.h"
#include "content/net/rj_inet.h"
#include "tests/content/net/http_jvm_fixture.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/empty_content.h"
#include "tests/support/http_server.h"

namespace {

using tavi::test::HttpServer;
using tavi::test::content::emptyContent;
using tavi::test::content::HttpJvmTest;
using tavi::test::content::kHello;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

constexpr uint8_t kExtendedFunc = 241;
constexpr uint8_t kHttp = 177;

// The fixture holds one reference to a real internet service over the JVM host. The service is
// made after the base SetUp, whose instance_ it needs, and released before the base TearDown.
class NetOpsJvm : public HttpJvmTest {
  protected:
    void SetUp() override {
        HttpJvmTest::SetUp();
        inet_ = new CRJInet();
        inet_->SetAppContext(&instance_);
    }
    void TearDown() override {
        // The null test covers a SetUp that stopped before the service was made.
        if (inet_ != nullptr) inet_->Release();
        HttpJvmTest::TearDown();
    }
    CRJInet *inet_ = nullptr;
};

TEST_F(NetOpsJvm, AGetEndsWithTheResponseFileNamed) {
    HttpServer server(kHello);
    const std::string url = server.url("/data.bin");
    ScriptAssembler a;
    const int h = a.global("h", kSvInteger, ScriptConst::of(-9));
    const int started = a.global("started", kSvInteger, ScriptConst::of(-9));
    const int finished = a.global("finished", kSvInteger, ScriptConst::of(-9));
    const int out[4] = {a.global("o1", kSvInteger, ScriptConst::of(-9)),
                        a.global("o2", kSvInteger, ScriptConst::of(-9)),
                        a.global("o3", kSvInteger, ScriptConst::of(-9)),
                        a.global("o4", kSvInteger, ScriptConst::of(-9))};
    const int name = a.global("name", kSvString, ScriptConst::str("old"));
    const int mark = a.global("mark", kSvInteger);
    const int poll = a.newLabel();
    const int entry = a.newLabel();
    // Emits h as a variable operand, so the script reads the handle at run time, after open has
    // stored it.
    auto handle = [&] { a.u8(sx::kVar).i32(h).end(); };
    // The polling body: finished = status(h, o1..o4); name = file name(h).
    a.body(poll);
    a.stmt(ss::kSymbol).global(finished).u8(sx::kCall).u8(kExtendedFunc).u8(kHttp).u8(25);
    handle();
    for (int o : out) a.global(o);
    a.end();
    // A text target takes an extra 0 byte between the variable and the call; the integer target
    // above has none.
    a.stmt(ss::kSymbol).global(name).u8(0).u8(sx::kCall).u8(kExtendedFunc).u8(kHttp).u8(19);
    handle();
    a.end();
    a.endBody();
    // h = open(url); started = 1 after the request statement.
    a.body(entry);
    a.stmt(ss::kSymbol).global(h).u8(sx::kCall).u8(kExtendedFunc).u8(kHttp).u8(16);
    a.pushString(url).end();
    a.end();
    a.stmt(ss::kExtended).u8(kHttp).u8(24);
    handle();
    // Running this assignment shows that the request statement consumed its operands and returned
    // without waiting for the transfer.
    a.assignInt(started, 1);
    // The hook installs the service before the entry body runs, since its first statement already
    // opens a request.
    auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(),
                                      [&](LoadedMachine &lm) { lm.script->inet = inet_; });
    ASSERT_TRUE(m->marked(mark));
    ASSERT_GT(m->global(h).i, 0);
    EXPECT_EQ(m->global(started).i, 1);
    // The transfer finishes in the background, so the polling body is run again until the status
    // function gives 1. The outputs checked below come from that last run.
    ASSERT_TRUE(tavi::test::net::waitFor([&] {
        m->run(a.at(poll));
        return m->global(finished).i == 1;
    }));
    EXPECT_TRUE(m->takeErrors().empty());
    EXPECT_EQ(m->global(out[0]).i, 0);  // no error
    EXPECT_EQ(m->global(out[1]).i, kRjHttpStatusFinished);
    // Both counts are the length of the body: "hello" has 5 bytes.
    EXPECT_EQ(m->global(out[2]).i, 5);
    EXPECT_EQ(m->global(out[3]).i, 5);
    const std::string file = m->global(name).text.const_ptr();
    // rfind with position 0 is a prefix test: the file must lie inside the fixture's directory.
    EXPECT_EQ(file.rfind(dir_ + "/", 0), 0u) << file;
    EXPECT_EQ(tavi::test::slurp(file.c_str()), "hello");
    EXPECT_EQ(server.requests(), 1);
    // The reference belongs to the fixture, so the machine lets go of the service before it is
    // destroyed; TearDown releases it afterwards.
    m->script->inet = nullptr;
}

}  // namespace
