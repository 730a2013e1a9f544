// The connection layer's supplicant channel against the simulated supplicant: the endpoint
// choice, every exchange byte for byte, the normalisation of answers, the waits of a silent or
// vanished supplicant, the skipped commands of a stopping layer, answers from a foreign sender,
// the process-id lookup, and the delivery of events to the callback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/sim_wpas.h"
#include "wifidirect/connection/mn_conabs.h"

namespace {

using tavi::test::LogCapture;
using tavi::test::SimWpas;

// Sends commands through the layer's supplicant channel and compares the return value, the reply
// text, the elapsed time and the events raised with what the simulated supplicant was told to do.
// Most tests start a simulator, call open() so that the layer picks an endpoint, and then use the
// fixture's send(). The layer's state lives in the global meshonEscnData, so the fixture resets it
// before and after a test, and events reach the tests through this shared vector. The simulator
// has to exist before open(), because the choice of endpoint depends on what is being served at
// that moment.
std::vector<MNHLEvent> g_events;
// Stores a copy, so a test can look at the event after the callback has returned. There is no
// lock: the tests read the vector right after a call that raises events on their own thread.
void recordEvent(MNHLEvent *e) { g_events.push_back(*e); }

// The process id keeps test processes running side by side off each other's names. The remainder
// limits it to five digits: process 123456 gets "wd3uds23456" for "uds".
std::string uniqueName(const char *what) {
    return std::string("wd3") + what + std::to_string(getpid() % 100000);
}

// Puts the layer back to a closed, idle state between cases.
class Channel : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TAVI_MESHON_WPAS_SOCKET", uniqueName("uds").c_str(), 1);
        reset();
    }
    void TearDown() override {
        closeSocket();
        reset();
    }
    // Flags left over from an earlier test would change results here: with a stop or termination
    // flag set, commands can be skipped and answered with OK. The callback is dropped too, so a
    // test that wants events has to register after SetUp.
    static void reset() {
        meshonEscnData.trigger_stop = 0;
        meshonEscnData.trigger_term = 0;
        meshonEscnData.hsl_stopped = 0;
        meshonEscnData.safe_stop_trigger = 0;
        meshonEscnData.ipc_fin = 0;
        meshonEscnData.wpas_intf_type = 0;
        meshonEscnData.notifyEvent = nullptr;
        g_conabsTermHandled = 0;
        g_events.clear();
    }
    void open() {
        meshonEscnData.wpas_sock = mn_conabs_init_wpa_interface();
        ASSERT_GT(meshonEscnData.wpas_sock, 0);
    }
    // Setting -1 makes a second call harmless, as when a test closes the socket itself and
    // TearDown follows; otherwise a descriptor number reused in the meantime could be closed.
    static void closeSocket() {
        if (meshonEscnData.wpas_sock > 0) close(meshonEscnData.wpas_sock);
        meshonEscnData.wpas_sock = -1;
    }
    // Passes the length without the terminator. The zeroed buffer is turned into a string up to
    // its first NUL, so a NUL left inside an answer would shorten the reply.
    static int send(const std::string &cmd, std::string *reply, int patience = 1) {
        char buf[kWpasReplySize] = {};
        int r =
            mn_conabs_send_msg_to_wpas(cmd.c_str(), static_cast<int>(cmd.size()), buf, patience);
        *reply = buf;
        return r;
    }
};

// UDP wins when both endpoints are served, and the Unix socket is also the fallback when neither
// is. In that last row opening must still succeed, but no command is sent, as nobody would answer.
TEST_F(Channel, EndpointChoiceFollowsWhatIsServed) {
    struct Case {
        bool udp, uds;
        int want;
    } cases[] = {{true, true, kWpasIntfUdp},
                 {true, false, kWpasIntfUdp},
                 {false, true, kWpasIntfUds},
                 {false, false, kWpasIntfUds}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.udp) + "/" + std::to_string(c.uds));
        SimWpas sim({c.udp, c.uds ? uniqueName("uds") : "", ""});
        open();
        EXPECT_EQ(meshonEscnData.wpas_intf_type, c.want);
        if (c.udp || c.uds) {
            std::string reply;
            EXPECT_EQ(send("PING", &reply), 1);
            EXPECT_EQ(reply, "PONG\n");
            ASSERT_TRUE(sim.waitCommands(1, 2000));
            EXPECT_EQ(sim.commands(), std::vector<std::string>{"PING"});
        }
        // Closes before the next row opens its own socket, and while this row's simulator still
        // exists.
        closeSocket();
    }
}

// In these rows the first line break or NUL with text after it becomes a space and later line
// breaks stay: "1\n2\n3\n" turns into "1 2\n3\n". A line break at the very end is kept, as in
// "FAIL\n". Answers starting with FAIL and the answer NOTREADY count as failure, and a 1200-byte
// answer is cut to 999 characters.
TEST_F(Channel, AnswersAreNormalisedCutAndJudged) {
    SimWpas sim({true, "", ""});
    open();
    std::string big(1200, 'x');
    struct Case {
        std::string answer, want;
        int result;
    } cases[] = {
        {"1\n2\n3\n", "1 2\n3\n", 1},
        {std::string("a\0b\nc", 5), "a b\nc", 1},  // the NUL is replaced, the text goes on
        {"FAIL\n", "FAIL\n", 0},
        {"FAIL-BUSY\n", "FAIL-BUSY\n", 0},
        {"NOTREADY\n", "NOTREADY\n", 0},
        {big, big.substr(0, 999), 1},
    };
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want.substr(0, 20));
        // A separate name per row ties a rule to its own command, CMD0 to CMD5, so the sixth
        // recorded command must be CMD5.
        std::string cmd = "CMD" + std::to_string(i++);
        sim.rule(cmd, 1, {c.answer});
        std::string reply;
        EXPECT_EQ(send(cmd, &reply), c.result);
        EXPECT_EQ(reply, c.want.substr(0, c.want.find('\0')));
    }
    ASSERT_TRUE(sim.waitCommands(6, 2000));
    EXPECT_EQ(sim.commands()[5], "CMD5");
}

TEST_F(Channel, StrayDatagramsAreDrainedBeforeTheNextCommand) {
    SimWpas sim({true, "", ""});
    open();
    // One command gets three datagrams. The first is its answer; the other two stay queued on the
    // socket and would be taken for the answer to the next command if they were not drained.
    sim.rule("TWO", 1, {"first\n", "second\n", "third\n"});
    std::string reply;
    EXPECT_EQ(send("TWO", &reply), 1);
    EXPECT_EQ(reply, "first\n");
    // Lets the extra datagrams arrive before the next send, which can drain only what is already
    // there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LogCapture log;
    EXPECT_EQ(send("PING", &reply), 1);
    EXPECT_EQ(reply, "PONG\n");
    EXPECT_TRUE(log.contains("GARBAGE-2: second")) << log.dump();
    EXPECT_TRUE(log.contains("GARBAGE-2: third")) << log.dump();
}

// A wait lasts 500 ms and there is one more than the patience: patience 1 must take 1000 to 1399
// ms, patience 2 1500 to 1899 ms. The 400 ms on top allow for scheduling but stay below one
// further wait.
TEST_F(Channel, SilentSupplicantGivesNotReadyAfterPatiencePlusOneWaits) {
    SimWpas sim({true, "", ""});
    open();
    sim.rule("QUIET", -1, {"-"});
    for (int patience : {1, 2}) {
        SCOPED_TRACE(patience);
        std::string reply;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(send("QUIET", &reply, patience), 0);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0)
                      .count();
        EXPECT_EQ(reply, "NOTREADY\n");
        EXPECT_GE(ms, 500 * (patience + 1));
        EXPECT_LT(ms, 500 * (patience + 1) + 400);
    }
}

// Only the endpoint the command went to may answer it: a datagram from 127.0.0.2 to the command
// socket is not taken as the answer.
TEST_F(Channel, AnswerFromAnotherSenderIsIgnored) {
    SimWpas sim({true, "", ""});
    open();
    sim.rule("QUIET", 1, {"-"});
    // The delay matters: by then the command is out and the layer is waiting, which with patience
    // 1 lasts about a second. A datagram sent earlier could be drained as a stray and would say
    // nothing about the sender check.
    std::thread forger([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof(from));
        to.sin_port = htons(kConabsCmdPort);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        sendto(fd, "OK FORGED\n", 10, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        close(fd);
    });
    std::string reply;
    EXPECT_EQ(send("QUIET", &reply), 0);
    // A std::thread must be joined before it is destroyed, or the program terminates. The check
    // before it is therefore an EXPECT, which does not leave the test early.
    forger.join();
    EXPECT_EQ(reply, "NOTREADY\n");
}

// The safe-stop flag holds commands back only until trigger_stop is set as well; after that they
// go out again. The caller sees 1 and "OK\n" in all three rows, so the simulator's record is what
// tells a skipped command from a sent one.
TEST_F(Channel, StoppingLayerSkipsCommandsWithOk) {
    SimWpas sim({true, "", ""});
    open();
    struct Case {
        const char *what;
        int safe, stop, stopped;
        bool sent;
    } cases[] = {
        {"safe-stop window", 1, 0, 0, false},
        {"safe stop taken over by the loop", 1, 1, 0, true},
        {"run returned", 0, 0, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim.clearCommands();
        meshonEscnData.safe_stop_trigger = c.safe;
        meshonEscnData.trigger_stop = c.stop;
        meshonEscnData.hsl_stopped = c.stopped;
        std::string reply;
        EXPECT_EQ(send("P2P_STOP_FIND", &reply), 1);
        EXPECT_EQ(reply, "OK\n");
        // The result is ignored on purpose: in the skipped rows the wait is expected to run out,
        // which also leaves 300 ms for a wrongly sent command to appear.
        sim.waitCommands(1, 300);
        EXPECT_EQ(sim.commands().size(), c.sent ? 1u : 0u);
    }
}

// open() is not called here. A missing socket counts as success with OK, whereas a null command is
// refused with 0.
TEST_F(Channel, NoCommandSocketAnswersOk) {
    std::string reply;
    meshonEscnData.wpas_intf_type = kWpasIntfUdp;
    EXPECT_EQ(send("PING", &reply), 1);
    EXPECT_EQ(reply, "OK\n");
    char buf[kWpasReplySize];
    EXPECT_EQ(mn_conabs_send_msg_to_wpas(nullptr, 0, buf, 1), 0);
}

TEST_F(Channel, VanishedSupplicantGivesWpasDownAndNodeviceOnce) {
    SimWpas sim({true, "", ""});
    open();
    MNHLRegCallback(1, recordEvent);
    // Marks the own address so that the event can be seen to carry it.
    meshonEscnData.myMac[0] = 0x02;
    sim.vanish();
    std::string reply;
    EXPECT_EQ(send("PING", &reply), 0);  // a gone supplicant is a failure, not a success
    EXPECT_EQ(reply, "WPAS_DOWN\n");
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].code, CB_MESHON_HSL_EVENT_NODEVICE);
    EXPECT_EQ(g_events[0].own_addr[0], 0x02);
    EXPECT_EQ(meshonEscnData.trigger_term, 1);
    // From now on commands are skipped and the event is not raised again.
    EXPECT_EQ(send("PING", &reply), 1);
    EXPECT_EQ(reply, "OK\n");
    // Calling the termination handler directly must not deliver the event a second time either.
    mn_handle_term();
    EXPECT_EQ(g_events.size(), 1u);
    meshonEscnData.myMac[0] = 0;
}

TEST_F(Channel, UnixSendToAVanishedNameGivesUpWithFailure) {
    // Held by pointer so that the simulator can be destroyed in mid-test; the reset() below is the
    // pointer's, not the fixture's. UDP is off, which forces the Unix socket path.
    auto sim = std::make_unique<SimWpas>(SimWpas::Options{false, uniqueName("uds"), ""});
    open();
    ASSERT_EQ(meshonEscnData.wpas_intf_type, kWpasIntfUds);
    sim.reset();
    MNHLRegCallback(1, recordEvent);
    char buf[kWpasReplySize] = {};
    EXPECT_EQ(mn_conabs_send_msg_to_wpas("PING", 4, buf, 1), 0);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].code, CB_MESHON_HSL_EVENT_NODEVICE);
}

TEST_F(Channel, SocketFileEndpoint) {
    std::string path = "/tmp/" + uniqueName("sock");
    // Replaces the name from SetUp with a path in the file system, and has to come before open()
    // for the layer to use it.
    setenv("TAVI_MESHON_WPAS_SOCKET", path.c_str(), 1);
    {
        SimWpas sim({false, path, ""});
        open();
        EXPECT_EQ(meshonEscnData.wpas_intf_type, kWpasIntfUds);
        std::string reply;
        EXPECT_EQ(send("STATUS", &reply), 1);
        // rfind with position 0 tests for a prefix. The space after the address fits the rule that
        // the first line break of an answer becomes a space.
        EXPECT_EQ(reply.rfind("p2p_device_address=02:11:22:33:44:55 ", 0), 0u) << reply;
        closeSocket();
    }
    // Unlike a bound port, a socket file stays behind when its socket is closed, so both the
    // server's and the client's files are removed by hand.
    unlink(path.c_str());
    unlink((path + "_client").c_str());
}

// One refusal leads to a second, accepted try at least 100 ms after the start, and the result is 0
// although six tries were allowed. With a command that keeps being refused, three tries end in -3
// and the buffer holds the last answer.
TEST_F(Channel, RetryWrapperRepeatsUntilExpected) {
    SimWpas sim({true, "", ""});
    open();
    sim.rule("SET persistent_reconnect 1", 1, {"FAIL\n"});
    char reply[kWpasReplySize];
    const char *cmd = "SET persistent_reconnect 1";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mn_conabs_wpas_snd_command_retry(cmd, static_cast<int>(strlen(cmd)), "OK", reply, 6),
              0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    ASSERT_TRUE(sim.waitCommands(2, 1000));
    // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{cmd, cmd}));
    sim.rule("NEVER", -1, {"FAIL\n"});
    EXPECT_EQ(mn_conabs_wpas_snd_command_retry("NEVER", 5, "OK", reply, 3), -3);
    EXPECT_STREQ(reply, "FAIL\n");
}

// The lookup has to search anew on each call: it follows the new process after a restart and gives
// 0 once no process has the name.
TEST_F(Channel, ProcessIdByNameFollowsARestart) {
    std::string name = uniqueName("p");
    SimWpas sim({false, "", name});
    EXPECT_EQ(mn_conabs_tool_get_pid(name.c_str()), sim.pid());
    int before = sim.pid();
    sim.restart();
    EXPECT_NE(sim.pid(), before);
    EXPECT_EQ(mn_conabs_tool_get_pid(name.c_str()), sim.pid());
    sim.vanish();
    EXPECT_EQ(mn_conabs_tool_get_pid(name.c_str()), 0);
    setenv("TAVI_MESHON_WPAS_PROCESS", name.c_str(), 1);
    EXPECT_EQ(mn_conabs_wpas_process_name(), name);
    unsetenv("TAVI_MESHON_WPAS_PROCESS");
    EXPECT_EQ(mn_conabs_wpas_process_name(), "wpa_supplicant");
}

// Mind the opposite senses: the port probes give 1 for a free endpoint and 0 for one in use, while
// the instance check gives 1 when the event port is already held. Opening the layer's own event
// socket is enough to look like a second instance.
TEST_F(Channel, ProbesAndInstanceCheck) {
    EXPECT_EQ(mn_do_check_multiple_instance(), 0);
    int fd = mn_conabs_init_wpa_interface_cb();
    ASSERT_GT(fd, 0);
    EXPECT_EQ(mn_do_check_multiple_instance(), 1);
    EXPECT_EQ(mn_check_port_udp(kConabsEventPort, "127.0.0.1"), 0);
    close(fd);
    EXPECT_EQ(mn_check_port_udp(kConabsEventPort, "127.0.0.1"), 1);
    std::string name = "@" + uniqueName("probe");
    EXPECT_EQ(mn_check_port_uds(name.c_str()), 1);
    {
        // The probe takes the name with a leading "@", the simulator without it.
        SimWpas sim({false, name.substr(1), ""});
        EXPECT_EQ(mn_check_port_uds(name.c_str()), 0);
    }
}

// Runs without the Channel fixture, so it clears the events and restores the flags itself.
// Registering with 0 as the first argument returns 1 but leaves no callback in place, so the first
// event is logged and dropped.
TEST(Events, DeliveryRules) {
    LogCapture log;
    g_events.clear();
    meshonEscnData.notifyEvent = nullptr;
    EXPECT_EQ(MNHLRegCallback(0, recordEvent), 1);
    MNHLEvent ev{};
    ev.code = CB_MESHON_HSL_EVENT_LAUNCHED;
    mn_conabs_do_notify_event(&ev);
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(log.contains("callback function is not initialized"));
    EXPECT_EQ(MNHLRegCallback(1, recordEvent), 1);
    mn_conabs_do_notify_event(&ev);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_TRUE(log.contains("MESHON_CB >> A009"));
    // With both flags set, a registered callback is no longer called, so the count stays at 1.
    meshonEscnData.trigger_stop = 1;
    meshonEscnData.hsl_stopped = 1;
    mn_conabs_do_notify_event(&ev);
    EXPECT_EQ(g_events.size(), 1u);
    EXPECT_TRUE(log.contains("callback disable"));
    meshonEscnData.trigger_stop = 0;
    meshonEscnData.hsl_stopped = 0;
    meshonEscnData.notifyEvent = nullptr;
}

}  // namespace
