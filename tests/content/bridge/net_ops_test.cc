// The socket, HTTP, download and URL-jump operations as bytecode over a loaded content: socket
// values written by a script reach a loopback peer and received bytes come back into variables;
// the HTTP operations over the real internet service; downloads over a recording service; the
// operand layout of every handler, with and without its service.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/bridge/pze_net_ops.h"
#include "content/net/rj_http_script.h"
#include "content/net/rj_inet.h"
#include "content/net/rj_inet_download.h"
#include "content/net/rj_socket.h"
#include "content/net/rj_socket_script.h"
#include "android/log.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/support/empty_content.h"
#include "tests/support/tcp_peer.h"

namespace {

using tavi::test::TcpPeer;
using tavi::test::content::emptyContent;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;
namespace sx = tavi::test::content::sx;
namespace ss = tavi::test::content::ss;

// In a function call, kExtendedFunc comes first and one of the operation bytes below follows it.
// kHttp and kSocket take a further sub-operation byte; the download and URL-jump operations have
// none, which is why func accepts a negative sub.
constexpr uint8_t kExtendedFunc = 241;
constexpr uint8_t kDownloadRequest = 145;
constexpr uint8_t kDownloadCancel = 146;
constexpr uint8_t kDownloadStatus = 147;
constexpr uint8_t kUrlJump = 149;
constexpr uint8_t kHttp = 177;
constexpr uint8_t kSocket = 181;

// r = extended function `op` sub-operation `sub` (none when negative) with the operands `ops`
// emits.
void func(ScriptAssembler &a, int r, uint8_t op, int sub, const std::function<void()> &ops) {
    // The bytes go out in the order target, call, operation, operands, and the last end() closes
    // the call. The callback must therefore emit complete operands: a pushed string or float needs
    // its own end(), while intExpr needs none. Text targets need an extra 0 byte after the
    // variable, so the tests that store a text emit that statement themselves.
    a.stmt(ss::kSymbol).global(r).u8(sx::kCall).u8(kExtendedFunc).u8(op);
    if (sub >= 0) a.u8(static_cast<uint8_t>(sub));
    ops();
    a.end();
}

// Extended procedure `op` sub-operation `sub` with the operands `ops` emits.
void proc(ScriptAssembler &a, uint8_t op, uint8_t sub, const std::function<void()> &ops) {
    // A procedure is a statement of its own: it has no target, no kExtendedFunc byte and no
    // closing end() after the operands.
    a.stmt(ss::kExtended).u8(op).u8(sub);
    ops();
}

// A null text pointer reads as an empty string, because building a std::string from null is
// undefined.
std::string strOf(const Variant &v) {
    return v.text.const_ptr() != nullptr ? v.text.const_ptr() : "";
}

// Checks first and sleeps afterwards, so a condition that already holds costs nothing. It gives up
// after 3000 rounds of 10 ms, about 30 seconds, and returns false; the caller has to assert the
// result.
bool waitFor(const std::function<bool()> &done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Takes ints so that values such as 0x80 and 0xAB need no cast at the call, and appends them one
// by one so that zero bytes are kept instead of ending the string.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// A script that opens a connection to the peer into global h, and a second body that runs after
// the connection is made.
struct SocketScript {
    ScriptAssembler a;
    int h, mark, open, after;
    // The variables and labels are made up front because the bodies emitted later, and the tests
    // themselves, refer to them by these numbers.
    SocketScript() {
        h = a.global("h", kSvInteger, ScriptConst::of(-9));
        mark = a.global("mark", kSvInteger);
        open = a.newLabel();
        after = a.newLabel();
    }
    // Emits the opening body; `then` fills the second one, which ends by marking.
    std::unique_ptr<LoadedMachine> run(TcpPeer &peer, const std::function<void()> &then) {
        // The opening body sets no mark, so a set mark proves that the second body ran to its end.
        a.body(open);
        // The port is written into the bytecode here, so the peer must already exist when run is
        // called. The handle that the open returns goes to h.
        func(a, h, kSocket, 17, [&] { a.pushString("127.0.0.1").end().intExpr(peer.port()); });
        a.endBody();
        a.body(after);
        // The callback runs now, while the code is being assembled and no machine exists yet. It
        // can emit statements but can't look at variables or services.
        then();
        a.assignInt(mark, 1);
        a.endBody();
        // The machine is built once both bodies are complete. The first one is run at once; the
        // second is left for the test to start with a.at(after).
        auto m = std::make_unique<LoadedMachine>(emptyContent(), a);
        EXPECT_TRUE(m->ready());
        m->run(a.at(open));
        const int32_t handle = m->global(h).i;
        EXPECT_NE(handle, 0);
        IRJSocketScript *service = m->script->socketScript;
        EXPECT_NE(service, nullptr);
        // The connection is made in the background, so the status is polled. The three counters
        // aren't wanted here and are passed as null.
        EXPECT_TRUE(waitFor([&] {
            return service->GetStatus(handle, nullptr, nullptr, nullptr) == kRjSocketConnected;
        }));
        // A client can be connected before the peer's accept has returned, so the other side is
        // waited for as well.
        EXPECT_TRUE(peer.waitAccepted());
        return m;
    }
    // Emits h as a variable operand. The value is read when the script runs, which lets the second
    // body be assembled before the handle is known.
    void handle() { a.u8(sx::kVar).i32(h).end(); }
};

TEST(NetOps, ScriptWritesReachThePeerInTheSocketsByteOrder) {
    TcpPeer peer;
    SocketScript sc;
    const int r = sc.a.global("r", kSvInteger, ScriptConst::of(-9));
    std::unique_ptr<LoadedMachine> m;
    m = sc.run(peer, [&] {
        // The first writes use the order the socket starts with, which is big-endian: 0x01020304
        // as a long goes out as 01 02 03 04.
        func(sc.a, r, kSocket, 28, [&] {
            sc.handle();
            sc.a.intExpr(0x01020304).intExpr(kRjIntLong);
        });
        // As a short, 0x0506 takes two bytes, 05 06.
        func(sc.a, r, kSocket, 28, [&] {
            sc.handle();
            sc.a.intExpr(0x0506).intExpr(kRjIntShort);
        });
        // Little-endian from here on.
        proc(sc.a, kSocket, 21, [&] {
            // The change applies to the writes that follow; the six bytes written before it keep
            // their order.
            sc.handle();
            sc.a.intExpr(0);
        });
        // The same kind of write as the earlier short, now reversed: 0x0708 goes out as 08 07.
        func(sc.a, r, kSocket, 28, [&] {
            sc.handle();
            sc.a.intExpr(0x0708).intExpr(kRjIntShort);
        });
        // The byte order covers floats too: 1.0 in single precision is 0x3F800000, so the peer
        // gets 00 00 80 3F.
        func(sc.a, r, kSocket, 29, [&] {
            sc.handle();
            sc.a.pushFloat(1.0).end().intExpr(kRjFloatSingle);
        });
        // The text goes out as its two characters, with no length before it and no terminator
        // after it.
        func(sc.a, r, kSocket, 30, [&] {
            sc.handle();
            sc.a.pushString("ok").end().intExpr(kRjCodeNative);
        });
    });
    m->run(sc.a.at(sc.after));
    EXPECT_TRUE(m->marked(sc.mark));
    EXPECT_TRUE(m->takeErrors().empty());
    // Pushes out what the writes have queued before the test starts waiting for it at the peer.
    m->script->socketScript->SendFlushAll();
    // The expected stream is 14 bytes long: 4 for the long, 2 for each of the two shorts, 4 for
    // the float and 2 for the text. The peer is waited on for that size before the contents are
    // compared.
    const std::string expected = bytes({1, 2, 3, 4, 5, 6, 8, 7, 0x00, 0x00, 0x80, 0x3F}) + "ok";
    ASSERT_TRUE(peer.waitReceived(expected.size()));
    EXPECT_EQ(peer.received(), expected);
}

TEST(NetOps, ReadsStoreWhatArrivedAndZeroWhenTooFew) {
    TcpPeer peer;
    SocketScript sc;
    ScriptAssembler &a = sc.a;
    // The variables start at values the reads can't give here (-9, 7 or "old"), so a 0 or an empty
    // text afterwards was stored by the handler and isn't left over.
    const int rShort = a.global("rShort", kSvInteger, ScriptConst::of(-9));
    const int vShort = a.global("vShort", kSvInteger, ScriptConst::of(-9));
    const int rPeek = a.global("rPeek", kSvInteger, ScriptConst::of(-9));
    const int peek = a.global("peek", kSvInteger, ScriptConst::of(-9));
    const int rLong = a.global("rLong", kSvInteger, ScriptConst::of(-9));
    const int vLong = a.global("vLong", kSvInteger, ScriptConst::of(-9));
    const int rStr = a.global("rStr", kSvInteger, ScriptConst::of(-9));
    const int vStr = a.global("vStr", kSvString, ScriptConst::str("old"));
    const int rStatus = a.global("rStatus", kSvInteger, ScriptConst::of(-9));
    const int recv = a.global("recv", kSvInteger, ScriptConst::of(-9));
    const int send = a.global("send", kSvInteger, ScriptConst::of(-9));
    const int err = a.global("err", kSvInteger, ScriptConst::of(-9));
    const int rFloat = a.global("rFloat", kSvInteger, ScriptConst::of(-9));
    const int vFloat = a.global("vFloat", kSvNumber, ScriptConst::num(7));
    auto m = sc.run(peer, [&] {
        // The status comes first in the body, while nothing has been read, so the receive count
        // covers all three bytes sent.
        func(a, rStatus, kSocket, 19, [&] {
            sc.handle();
            a.global(recv).global(send).global(err);
        });
        // The position counts from 0 at the oldest unread byte: in 12 34 AB, position 2 is AB.
        func(a, rPeek, kSocket, 20, [&] {
            sc.handle();
            a.global(peek).intExpr(2);
        });
        // Takes two bytes in the starting big-endian order, 12 34, giving 0x1234 and leaving AB
        // for the reads below.
        func(a, rShort, kSocket, 25, [&] {
            sc.handle();
            a.global(vShort).intExpr(kRjIntShort);
        });
        // One byte is left: a four-byte read, a float and a five-byte text all find too few.
        func(a, rLong, kSocket, 25, [&] {
            sc.handle();
            a.global(vLong).intExpr(kRjIntLong);
        });
        func(a, rFloat, kSocket, 26, [&] {
            sc.handle();
            a.global(vFloat).intExpr(kRjFloatSingle);
        });
        func(a, rStr, kSocket, 27, [&] {
            sc.handle();
            a.global(vStr).intExpr(5).intExpr(kRjCodeNative);
        });
    });
    // The bytes are sent after the connection is made but before the second body runs; so far that
    // body has only been assembled.
    ASSERT_TRUE(peer.send(bytes({0x12, 0x34, 0xAB})));
    IRJSocketScript *service = m->script->socketScript;
    const int32_t h = m->global(sc.h).i;
    // The bytes may arrive in pieces. Waiting until the service counts all 3 keeps the status, the
    // peek and the short read from depending on timing.
    ASSERT_TRUE(waitFor([&] {
        int r = 0, w = 0, e = 0;
        service->GetStatus(h, &r, &w, &e);
        return r == 3;
    }));
    m->run(a.at(sc.after));
    EXPECT_TRUE(m->marked(sc.mark));
    EXPECT_TRUE(m->takeErrors().empty());
    EXPECT_EQ(m->global(rStatus).i, kRjSocketConnected);
    EXPECT_EQ(m->global(recv).i, 3);
    EXPECT_EQ(m->global(send).i, 0);
    EXPECT_EQ(m->global(err).i, 0);
    EXPECT_EQ(m->global(rPeek).i, 1);
    EXPECT_EQ(m->global(peek).i, 0xAB);  // peeking takes nothing: the short read gets 12 34
    EXPECT_EQ(m->global(rShort).i, 1);
    EXPECT_EQ(m->global(vShort).i, 0x1234);
    // A read that finds too few bytes gives 0 and also overwrites its variable, here with 0 in
    // place of -9. The float and the text below follow the same rule.
    EXPECT_EQ(m->global(rLong).i, 0);
    EXPECT_EQ(m->global(vLong).i, 0);
    EXPECT_EQ(m->global(rFloat).i, 0);
    EXPECT_EQ(m->global(vFloat).GetFloat(), 0.0f);
    EXPECT_EQ(m->global(rStr).i, 0);
    EXPECT_EQ(strOf(m->global(vStr)), "");
}

// Each sub-operation that the handler does not list stops the script with the code error and reads
// no operand.
TEST(NetOps, UndefinedSubOperationsRaiseTheCodeError) {
    struct Case {
        const char *name;
        uint8_t op;
        bool asFunction;
        uint8_t sub;
    };
    // The whole error report lines, which name the module that raised the error.
    std::vector<std::string> lines;
    // The sink is a plain function pointer, so the lambda can't capture anything; the vector
    // travels through the context argument instead.
    auto collect = [](int, const char *, const char *text, void *context) {
        const std::string line(text);
        // Other log lines reach the sink as well, so the ones that don't start with the error
        // prefix are dropped.
        if (line.rfind("SCRERR: ", 0) == 0)
            static_cast<std::vector<std::string> *>(context)->push_back(line);
    };
    // Except for socket 31, these numbers are defined in the other form: socket 18, for example,
    // is a procedure and is called here as a function. The handlers for functions and procedures
    // thus keep separate lists, and a number from one must not be accepted by the other.
    const Case cases[] = {
        {"socket func 18", kSocket, true, 18},  {"socket func 21", kSocket, true, 21},
        {"socket func 31", kSocket, true, 31},  {"socket proc 17", kSocket, false, 17},
        {"socket proc 28", kSocket, false, 28}, {"http func 17", kHttp, true, 17},
        {"http func 24", kHttp, true, 24},      {"http proc 16", kHttp, false, 16},
        {"http proc 25", kHttp, false, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptAssembler a;
        const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
        const int mark = a.global("mark", kSvInteger);
        const int entry = a.newLabel();
        a.body(entry);
        // No operands are emitted, because the handler must raise the error on the sub-operation
        // byte itself.
        if (c.asFunction)
            func(a, r, c.op, c.sub, [] {});
        else
            proc(a, c.op, c.sub, [] {});
        // Emptied for each case, so that the count of exactly one line below belongs to this case.
        lines.clear();
        // The sink is set in the hook, which runs before the script does, so the error line is
        // caught.
        auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(), [&](LoadedMachine &) {
            tavi_log_set_sink(collect, &lines);
        });
        ASSERT_TRUE(m->ready());
        // The mark is set at the end of the body; that it stays clear shows the script stopped at
        // the bad operation.
        EXPECT_FALSE(m->marked(mark));
        // errorFlags is a bit mask, so the code error is tested as one bit of it.
        EXPECT_NE(m->script->errorFlags & kScErrCode, 0u);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(LoadedMachine::texts({kScErrCode})[0]), std::string::npos);
        // The socket and HTTP handlers report under their own module names, so the line also tells
        // which of them refused the number.
        const std::string module = c.op == kSocket ? "(ScriptSocket:" : "(ScriptHttp:";
        EXPECT_NE(lines[0].find(module), std::string::npos) << lines[0];
    }
}

// A download service that records the URLs it is asked for and answers status questions with set
// values.
class RecordingDownload : public IRJInetDownload {
  public:
    int32_t QueryInterface(PZGUID &, void **out) override {
        *out = nullptr;
        return -1;
    }
    // The object is a member of the service below, so reaching zero deletes nothing. The count
    // exists for the test to check that the handlers gave back what they took.
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    void FreeStr(char *text) override { delete[] text; }
    int DownloadRequest(const char *url) override {
        calls.push_back(std::string("request ") + url);
        // The result is an arbitrary number that the test looks for in the script's variable.
        return 7;
    }
    void DownloadSetPriority(const char *, RJHttpPriorityType) override {}
    void DownloadCancelRequest(const char *url) override {
        calls.push_back(std::string("cancel ") + url);
    }
    // The three outputs and the result are all different (11, 22, 1 and 3), so an output stored in
    // the wrong variable would show.
    int DownloadStatus(const char *url, int *transferred, int *fileSize, int *done) override {
        calls.push_back(std::string("status ") + url);
        *transferred = 11;
        *fileSize = 22;
        *done = 1;
        return 3;
    }
    // These queries answer 1 and leave their output pointers unwritten.
    int GetDownloadFile(const char *, char **, void (*)()) override { return 1; }
    int GetDownloadJumpProjectFile(const char *, char **, void (*)()) override { return 1; }
    int GetFirstDownloadFile(const char *, char **, void (*)()) override { return 1; }
    int GetDownloadCabinetFile(const char *, char **, void (*)(), int, int) override { return 1; }
    int DownloadRequestEx(const char *, RJInetDownloadRequestDesc *) override { return 1; }
    int refs = 1;
    std::vector<std::string> calls;
};

// The real internet service with its download service replaced by the recording one.
class InetWithRecordingDownload : public CRJInet {
  public:
    // A reference is added for the caller, who must release it. The download operations have to do
    // so each time they run, or refs ends above 1.
    int GetIRJInetDownload(IRJInetDownload **out) override {
        download.AddRef();
        *out = &download;
        return 0;
    }
    // The recorder lives inside the service, so its calls and refs must be read before the service
    // is released.
    RecordingDownload download;
};

TEST(NetOps, DownloadsCompleteTheNameAndStoreTheStatus) {
    ScriptAssembler a;
    const int r1 = a.global("r1", kSvInteger, ScriptConst::of(-9));
    const int r2 = a.global("r2", kSvInteger, ScriptConst::of(-9));
    const int r3 = a.global("r3", kSvInteger, ScriptConst::of(-9));
    const int r4 = a.global("r4", kSvInteger, ScriptConst::of(-9));
    const int o1 = a.global("o1", kSvInteger, ScriptConst::of(-9));
    const int o2 = a.global("o2", kSvInteger, ScriptConst::of(-9));
    const int o3 = a.global("o3", kSvInteger, ScriptConst::of(-9));
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    // The name has no dot, so the request is made for "data.pze".
    func(a, r1, kDownloadRequest, -1, [&] { a.pushString("data").end(); });
    // The dot in the directory part already counts: the name is passed on unchanged, without an
    // extension on the file itself.
    func(a, r2, kDownloadRequest, -1, [&] { a.pushString("dir.v/data").end(); });
    // A status question completes the name in the same way as a request, so both speak of the same
    // URL.
    func(a, r3, kDownloadStatus, -1, [&] {
        a.pushString("data").end();
        a.global(o1).global(o2).global(o3);
    });
    // Cancelling is called as a function although the service's method returns nothing; the script
    // gets 0.
    func(a, r4, kDownloadCancel, -1, [&] { a.pushString("x.bin").end(); });
    // Made with new because it is reference counted; the Release at the end gives back the
    // reference this test holds.
    InetWithRecordingDownload *inet = new InetWithRecordingDownload;
    auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(),
                                      [&](LoadedMachine &lm) { lm.script->inet = inet; });
    EXPECT_TRUE(m->marked(mark));
    EXPECT_TRUE(m->takeErrors().empty());
    // One list holds all the calls, so this checks their order as well as the completed names.
    EXPECT_EQ(inet->download.calls,
              (std::vector<std::string>{"request data.pze", "request dir.v/data", "status data.pze",
                                        "cancel x.bin"}));
    EXPECT_EQ(m->global(r1).i, 7);
    EXPECT_EQ(m->global(r3).i, 3);
    EXPECT_EQ(m->global(o1).i, 11);
    EXPECT_EQ(m->global(o2).i, 22);
    EXPECT_EQ(m->global(o3).i, 1);
    EXPECT_EQ(m->global(r4).i, 0);
    EXPECT_EQ(inet->download.refs, 1);  // every reference taken was given back
    // The script's pointer is cleared first, so that the machine, which is destroyed later, isn't
    // left with a released service.
    m->script->inet = nullptr;
    inet->Release();
}

TEST(NetOps, AddDefaultExtentionAppendsOnlyWithoutADot) {
    // The rule looks for a dot anywhere in the string and not just in the last path part. An empty
    // name therefore becomes ".pze", while "." stays as it is.
    const std::pair<const char *, const char *> cases[] = {
        {"data", "data.pze"}, {"data.bin", "data.bin"}, {"dir.v/data", "dir.v/data"},
        {"", ".pze"},         {"a/b", "a/b.pze"},       {".", "."},
    };
    for (const auto &[in, out] : cases) {
        // The string object returned here is a temporary that lasts until the end of the
        // comparison, so its text pointer may be used directly.
        EXPECT_STREQ(AddDefaultExtention(CPZStr(in)).const_ptr(), out) << in;
    }
}

// Without the services (no socket, no internet service) every handler still reads its operands,
// so the statements after it run, and every out-variable gets 0.
TEST(NetOps, WithoutServicesOperandsAreReadAndOutputsZeroed) {
    ScriptAssembler a;
    // The outputs start at -9 and "old", so the zeros and the empty text checked at the end must
    // have been stored by the handlers.
    const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
    const int t = a.global("t", kSvString, ScriptConst::str("old"));
    const int o1 = a.global("o1", kSvInteger, ScriptConst::of(-9));
    const int o2 = a.global("o2", kSvInteger, ScriptConst::of(-9));
    const int o3 = a.global("o3", kSvInteger, ScriptConst::of(-9));
    const int o4 = a.global("o4", kSvInteger, ScriptConst::of(-9));
    const int o5 = a.global("o5", kSvInteger, ScriptConst::of(-9));
    const int after = a.global("after", kSvInteger, ScriptConst::of(0));
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    // Short forms for a text operand and an integer operand; the string needs the closing end(),
    // the integer doesn't.
    auto s = [&](const char *x) { a.pushString(x).end(); };
    auto i = [&](int v) { a.intExpr(v); };
    func(a, r, kSocket, 17, [&] {
        s("127.0.0.1");
        i(1);
    });
    func(a, r, kSocket, 19, [&] {
        i(1);
        a.global(o1).global(o2).global(o3);
    });
    // Here the out-variable sits between two integers. A handler that left early without a service
    // would leave the rest of its operands in the bytecode, to be taken for the next statement.
    func(a, r, kSocket, 20, [&] {
        i(1);
        a.global(o4);
        i(0);
    });
    func(a, r, kSocket, 25, [&] {
        i(1);
        a.global(o5);
        i(1);
    });
    func(a, r, kSocket, 27, [&] {
        i(1);
        a.global(t);
        i(4);
        i(0);
    });
    func(a, r, kSocket, 29, [&] {
        i(1);
        a.pushFloat(2.5).end();
        i(1);
    });
    func(a, r, kSocket, 30, [&] {
        i(1);
        s("x");
        i(0);
    });
    // Procedures have to skip their operands as well, though they have no result to store.
    proc(a, kSocket, 18, [&] { i(1); });
    proc(a, kSocket, 21, [&] {
        i(1);
        i(0);
    });
    func(a, r, kHttp, 16, [&] { s("http://h/"); });
    func(a, r, kHttp, 25, [&] {
        i(1);
        a.global(o1).global(o2).global(o3).global(o4);
    });
    func(a, r, kHttp, 27, [&] {
        i(1);
        s("c");
    });
    func(a, r, kHttp, 32, [&] {
        i(1);
        s("n");
        s("p");
    });
    proc(a, kHttp, 26, [&] {
        i(1);
        s("n");
        s("v");
        i(0);
    });
    // This operation takes no handle: its operands are four texts, with an integer in third place.
    proc(a, kHttp, 29, [&] {
        s("n");
        s("v");
        i(0);
        s("e");
        s("u");
    });
    func(a, r, kDownloadStatus, -1, [&] {
        s("d");
        a.global(o1).global(o2).global(o3);
    });
    func(a, r, kUrlJump, -1, [&] {
        s("http://h/next");
        s("frame");
    });
    // Reached with the right meaning only if the handlers above consumed exactly their own
    // operands, so the 5 stands for the whole sequence.
    a.assignInt(after, 5);
    // The machine comes with a socket service of its own. It is released before the pointer is
    // cleared, because nothing else would give that reference back.
    auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(), [](LoadedMachine &lm) {
        lm.script->socketScript->Release();
        lm.script->socketScript = nullptr;
    });
    EXPECT_TRUE(m->marked(mark));
    EXPECT_TRUE(m->takeErrors().empty());
    EXPECT_EQ(m->global(after).i, 5);
    // The functions share r, so this is the result of the last one, the URL jump.
    EXPECT_EQ(m->global(r).i, 0);
    EXPECT_EQ(strOf(m->global(t)), "");
    // o1 to o3 are written by the socket, HTTP and download status calls in turn, o4 by the peek
    // and the HTTP status, and o5 by the integer read.
    for (int o : {o1, o2, o3, o4, o5}) EXPECT_EQ(m->global(o).i, 0) << o;
}

// The real internet service: a bad handle leaves all four status outputs 0, and an opened
// request's file name comes back as a text.
TEST(NetOps, HttpStatusOfABadHandleStoresFourZeros) {
    ScriptAssembler a;
    const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
    const int o[4] = {a.global("o1", kSvInteger, ScriptConst::of(-9)),
                      a.global("o2", kSvInteger, ScriptConst::of(-9)),
                      a.global("o3", kSvInteger, ScriptConst::of(-9)),
                      a.global("o4", kSvInteger, ScriptConst::of(-9))};
    const int name = a.global("name", kSvString, ScriptConst::str("old"));
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    // No request has been opened on this service, so 12345 names nothing.
    func(a, r, kHttp, 25, [&] {
        a.intExpr(12345);
        for (int g : o) a.global(g);
    });
    // Emitted by hand because func leaves out the 0 byte that a text target needs.
    a.stmt(ss::kSymbol).global(name).u8(0).u8(sx::kCall).u8(kExtendedFunc).u8(kHttp).u8(19);
    a.intExpr(12345).end();
    CRJInet *inet = new CRJInet;
    auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(),
                                      [&](LoadedMachine &lm) { lm.script->inet = inet; });
    EXPECT_TRUE(m->marked(mark));
    EXPECT_TRUE(m->takeErrors().empty());
    for (int g : o) EXPECT_EQ(m->global(g).i, 0);
    // The old text is replaced by an empty one, so a script can't mistake an earlier name for this
    // handle's file.
    EXPECT_EQ(strOf(m->global(name)), "");
    m->script->inet = nullptr;
    inet->Release();
}

}  // namespace

namespace {

// The script's settings reach the request of the handle it opened, and the file name it set comes
// back as a text; after closing, the handle names nothing.
TEST(NetOps, HttpSettingsReachTheOpenedRequest) {
    ScriptAssembler a;
    const int h = a.global("h", kSvInteger, ScriptConst::of(-9));
    const int r = a.global("r", kSvInteger, ScriptConst::of(-9));
    const int name = a.global("name", kSvString, ScriptConst::str("old"));
    const int cookie = a.global("cookie", kSvString, ScriptConst::str("old"));
    const int closedName = a.global("closedName", kSvString, ScriptConst::str("old"));
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    const int closing = a.newLabel();
    // Emits h as an operand read at run time. It is also passed directly as the operand callback
    // of operations that take nothing but the handle.
    auto handle = [&] { a.u8(sx::kVar).i32(h).end(); };
    // The counterpart of func for HTTP functions that store a text: the only difference in the
    // bytes is the 0 after the target.
    auto textFunc = [&](int target, uint8_t sub, const std::function<void()> &ops) {
        a.stmt(ss::kSymbol).global(target).u8(0).u8(sx::kCall).u8(kExtendedFunc).u8(kHttp).u8(sub);
        ops();
        a.end();
    };
    // The closing body is a separate one, run later, because the request has to be inspected
    // between the settings and the close.
    a.body(closing);
    proc(a, kHttp, 17, handle);
    textFunc(closedName, 19, handle);
    a.endBody();
    a.body(entry);
    // Opens a request but doesn't start it: the script has no request statement, so nothing goes
    // over the network.
    func(a, h, kHttp, 16, [&] { a.pushString("rel/page").end(); });
    // The name set here is read back through the script by sub-operation 19 below.
    proc(a, kHttp, 18, [&] {
        handle();
        a.pushString("/mine").end();
    });
    // The 0 here, the 1 in the next statement and the 5 after it are read back from the request
    // object below, as the cache setting, the POST method and the encoding.
    proc(a, kHttp, 21, [&] {
        handle();
        a.intExpr(0);
    });
    proc(a, kHttp, 20, [&] {
        handle();
        a.intExpr(1);
    });
    func(a, r, kHttp, 31, [&] {
        handle();
        a.intExpr(5);
    });
    textFunc(name, 19, handle);
    // The request was never started and so has no response; the lookup of "c" stores an empty text
    // over "old".
    textFunc(cookie, 27, [&] {
        handle();
        a.pushString("c").end();
    });
    CRJInet *inet = new CRJInet;
    auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(),
                                      [&](LoadedMachine &lm) { lm.script->inet = inet; });
    EXPECT_TRUE(m->marked(mark));
    EXPECT_TRUE(m->takeErrors().empty());
    const int handleValue = m->global(h).i;
    ASSERT_GT(handleValue, 0);
    IRJHttpScript *service = nullptr;
    // Hands out a reference, which the Release near the end of the test returns.
    ASSERT_EQ(inet->GetIRJHttpScript(&service), 0);
    // CheckInstance is reached through the concrete class, hence the cast. It gives the request
    // for an open handle and null for a handle that names nothing.
    CRJHttpClientBase *request = static_cast<CRJHttpScript *>(service)->CheckInstance(handleValue);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->get_m_Method(), RJHttpMethodPost);
    EXPECT_EQ(request->get_m_Encoding(), 5);
    EXPECT_EQ(request->get_m_Cache(), 0);
    EXPECT_EQ(m->global(r).i, 0);
    EXPECT_EQ(strOf(m->global(name)), "/mine");
    EXPECT_EQ(strOf(m->global(cookie)), "");
    // Closes the handle, so the request pointer taken above must not be used from here on.
    m->run(a.at(closing));
    EXPECT_EQ(static_cast<CRJHttpScript *>(service)->CheckInstance(handleValue), nullptr);
    EXPECT_EQ(strOf(m->global(closedName)), "");
    service->Release();
    m->script->inet = nullptr;
    inet->Release();
}

}  // namespace

namespace {

// A socket service that records each call with its arguments and answers as a socket with too few
// received bytes.
class RecordingSocket : public IRJSocketScript {
  public:
    int32_t QueryInterface(PZGUID &, void **out) override {
        *out = nullptr;
        return -1;
    }
    // The recorder lives on the test's stack, so the counts are constants and Release never
    // deletes anything.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    // The results differ from one operation to the next wherever the outcome isn't a failure, so a
    // result that reached the wrong variable would show.
    int32_t OpenTCPClient(const char *host, int port) override {
        return note("open " + std::string(host) + " " + std::to_string(port), 5);
    }
    void Close(int32_t h) override { note("close " + std::to_string(h), 0); }
    int GetStatus(int32_t h, int *r, int *s, int *e) override {
        *r = 1;
        *s = 2;
        *e = 3;
        return note("status " + std::to_string(h), 16);
    }
    // The output is left unwritten together with the result 0, as in the integer and float reads
    // below; the value the script sees then comes from the handler.
    int PeekBuffer(int32_t h, int *, int position) override {
        return note("peek " + std::to_string(h) + " " + std::to_string(position), 0);
    }
    void SetEndian(int32_t h, int code) override {
        note("endian " + std::to_string(h) + " " + std::to_string(code), 0);
    }
    int GetEndian(int32_t h) override { return note("getendian " + std::to_string(h), 1); }
    int GetSendMax(int32_t h) override { return note("sendmax " + std::to_string(h), 100); }
    int GetRecvMax(int32_t h) override { return note("recvmax " + std::to_string(h), 200); }
    int ReadInt(int32_t h, int *, int type) override {
        return note("readint " + std::to_string(h) + " " + std::to_string(type), 0);
    }
    int ReadFloat(int32_t h, float *, int type) override {
        return note("readfloat " + std::to_string(h) + " " + std::to_string(type), 0);
    }
    // The failing read gives a null text. The handler must turn it into an empty one and still
    // call ReleaseStr, which is recorded as a call of its own.
    int ReadStr(int32_t h, char **out, int length, int code) override {
        *out = nullptr;
        return note("readstr " + std::to_string(h) + " " + std::to_string(length) + " " +
                        std::to_string(code),
                    0);
    }
    void ReleaseStr(int32_t h) override { note("releasestr " + std::to_string(h), 0); }
    int WriteInt(int32_t h, int value, int type) override {
        return note("writeint " + std::to_string(h) + " " + std::to_string(value) + " " +
                        std::to_string(type),
                    4);
    }
    int WriteFloat(int32_t h, float value, int type) override {
        // std::to_string prints a float with six decimals, so 0.5 is expected as "0.500000".
        return note("writefloat " + std::to_string(h) + " " + std::to_string(value) + " " +
                        std::to_string(type),
                    8);
    }
    int WriteStr(int32_t h, const char *text, int code) override {
        return note("writestr " + std::to_string(h) + " " + text + " " + std::to_string(code), 2);
    }
    void SendFlushAll() override {}
    std::vector<std::string> calls;

  private:
    // Records the call and passes the result through, which lets an override do both in one return
    // statement.
    int note(const std::string &call, int result) {
        calls.push_back(call);
        return result;
    }
};

// Every socket operation passes its operands in order and gives the service's result; a failed
// text read stores an empty text and still gives the text back.
TEST(NetOps, SocketOperationsPassTheirOperandsInOrder) {
    ScriptAssembler a;
    // One row is one function call: its sub-operation, a callback that emits the operands, and the
    // result the recorder gives. The callback gets the number of the shared out-variable;
    // operations with other outputs capture theirs.
    struct Row {
        uint8_t sub;
        std::function<void(ScriptAssembler &, int out)> ops;
        int result;
    };
    const int out = a.global("out", kSvInteger, ScriptConst::of(-9));
    const int text = a.global("text", kSvString, ScriptConst::str("old"));
    const int o[3] = {a.global("o1", kSvInteger, ScriptConst::of(-9)),
                      a.global("o2", kSvInteger, ScriptConst::of(-9)),
                      a.global("o3", kSvInteger, ScriptConst::of(-9))};
    // The handle is 3 throughout, and the operands beside it are chosen so that a swap shows: the
    // text read, for instance, takes length 6 and then code 1 and must be recorded as "readstr 3 6
    // 1".
    const std::vector<Row> rows = {
        {17, [](ScriptAssembler &x, int) { x.pushString("host").end().intExpr(80); }, 5},
        {19, [&](ScriptAssembler &x, int) { x.intExpr(3).global(o[0]).global(o[1]).global(o[2]); },
         16},
        {20, [](ScriptAssembler &x, int v) { x.intExpr(3).global(v).intExpr(9); }, 0},
        {22, [](ScriptAssembler &x, int) { x.intExpr(3); }, 1},
        {23, [](ScriptAssembler &x, int) { x.intExpr(3); }, 100},
        {24, [](ScriptAssembler &x, int) { x.intExpr(3); }, 200},
        {25, [](ScriptAssembler &x, int v) { x.intExpr(3).global(v).intExpr(7); }, 0},
        {26, [](ScriptAssembler &x, int v) { x.intExpr(3).global(v).intExpr(2); }, 0},
        {27, [&](ScriptAssembler &x, int) { x.intExpr(3).global(text).intExpr(6).intExpr(1); }, 0},
        {28, [](ScriptAssembler &x, int) { x.intExpr(3).intExpr(-2).intExpr(3); }, 4},
        {29, [](ScriptAssembler &x, int) { x.intExpr(3).pushFloat(0.5).end().intExpr(1); }, 8},
        {30, [](ScriptAssembler &x, int) { x.intExpr(3).pushString("hi").end().intExpr(0); }, 2},
    };
    // Each row has its own result variable, so a later call can't hide an earlier wrong result.
    std::vector<int> results;
    for (size_t i = 0; i < rows.size(); ++i)
        results.push_back(a.global("r" + std::to_string(i), kSvInteger, ScriptConst::of(-9)));
    const int mark = a.global("mark", kSvInteger);
    const int entry = a.newLabel();
    a.body(entry);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The statements are emitted in row order, which fixes the order of the recorded calls.
        func(a, results[i], kSocket, rows[i].sub, [&] { rows[i].ops(a, out); });
    }
    // The procedures come after the functions because they have no result to check; they appear as
    // the last two recorded calls.
    proc(a, kSocket, 18, [&] { a.intExpr(3); });
    proc(a, kSocket, 21, [&] { a.intExpr(3).intExpr(0); });
    // Declared before the machine, so it is destroyed after it.
    RecordingSocket socket;
    auto m = LoadedMachine::runMarked(a, entry, mark, emptyContent(), [&](LoadedMachine &lm) {
        // The machine's own service is released first; the recorder then takes its place without
        // being owned.
        lm.script->socketScript->Release();
        lm.script->socketScript = &socket;
    });
    EXPECT_TRUE(m->marked(mark));
    EXPECT_TRUE(m->takeErrors().empty());
    // Cleared before the machine is destroyed, since the recorder isn't a reference the machine
    // holds.
    m->script->socketScript = nullptr;
    // The 12 functions and 2 procedures make 15 calls, because the text read is followed by its
    // release.
    EXPECT_EQ(socket.calls, (std::vector<std::string>{
                                "open host 80", "status 3", "peek 3 9", "getendian 3", "sendmax 3",
                                "recvmax 3", "readint 3 7", "readfloat 3 2", "readstr 3 6 1",
                                "releasestr 3", "writeint 3 -2 3", "writefloat 3 0.500000 1",
                                "writestr 3 hi 0", "close 3", "endian 3 0"}));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(m->global(results[i]).i, rows[i].result) << int(rows[i].sub);
    // The values 1, 2 and 3 come from the recorder's GetStatus, in the order of the operands.
    EXPECT_EQ(m->global(o[0]).i, 1);
    EXPECT_EQ(m->global(o[1]).i, 2);
    EXPECT_EQ(m->global(o[2]).i, 3);
    EXPECT_EQ(m->global(out).GetFloat(), 0.0f);  // the float read stored 0 last
    EXPECT_EQ(strOf(m->global(text)), "");
}

}  // namespace
