// Engine start-up, settings, threads and the single exit path. mn_client_main runs on the Java
// thread that calls Start and returns once the engine threads run. The exit path runs on an exit
// thread of the engine's own: signal handlers (installed only where the disposition is still the
// default), fatal errors, destroy messages and the last unregistration hand over to it with the
// signal number that would have run it. It sets the exit flag, alarms the applications, wakes
// and joins the engine threads and only then frees the lists; the locks stay valid for Java
// threads that may still call in.
#include "wifidirect/engine/mn_client.h"
#include "wifidirect/engine/mn_qos_http.h"

#include <android/log.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <semaphore.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "wifidirect/engine/mn_api_app_reg_manager.h"
#include "wifidirect/engine/mn_api_common_func.h"
#include "wifidirect/engine/mn_api_connectivity_manager.h"
#include "wifidirect/engine/mn_api_native_jni.h"
#include "wifidirect/engine/mn_api_neighbor_manager.h"
#include "wifidirect/engine/mn_api_sa_meta_manager.h"
#include "wifidirect/engine/mn_client_tcp.h"
#include "wifidirect/engine/mn_client_transfer.h"
#include "wifidirect/engine/mn_conabs_drv_ctrl.h"

extern "C" {

// Static storage, so the field addresses held in `kSettings` stay valid; mn_client_reset_ctx
// clears the struct in place and never replaces it.
mn_main_ctx mc;
// mn_client_port_change can move the first four, so it has to run before the sockets are bound;
// the loader port is not among its arguments and keeps its value.
uint16_t IDLS_PORT = 11000, DATA_PORT = 11001, BCN_PORT = 11002, IDLS_TCP_PORT = 12000,
         MESHON_LOADER_PORT = 20112;
// mn_client_main overwrites this and the two broadcast texts from the environment. Longer values
// are cut to 15 characters by snprintf.
char ifname[16] = "eth0";
char g_broadcast[16] = "10.255.255.255";
char g_broadcast_ip[16] = "10.255.255.255";
// Indexed by the MN_FSM_ values, so the order must follow that enum: MN_FSM_NOT_ASSOC is 6 and
// names entry 6, "MESHON_NOT_ASSOC".
const char *const status_name[8] = {
    "MESHON_INIT",        "MESHON_WAIT_IDLS_ACK", "MESHON_WAIT_P2P_DATA", "MESHON_P2P_SEND",
    "MESHON_IDLS_EXPIRE", "MESHON_P2P_RECV",      "MESHON_NOT_ASSOC",     "MESHON_P2P_SEND_FIN"};
uint16_t g_app_port;
int g_amitxrx;
int g_conabs_sock = -1;

}  // extern "C"

namespace {

// Date and time are fixed when this source file is compiled; rebuilding other files alone leaves
// them unchanged.
constexpr const char *kBuildDate = __DATE__;
constexpr const char *kBuildTime = __TIME__;
constexpr int kSignalStop = 19;

// One row of the settings report. `kind` decides the type through which printSetting reads
// `field`, so it must match the field's real type; a 'c' row has a null `field` and prints
// `constant`.
struct Setting {
    const char *name;
    char kind;  // 'd' double, 'i' int, 'u' byte, 'c' constant text
    const void *field;
    const char *constant;
};

// The settings table in report order; the constants are the engine's fixed values.
const Setting kSettings[] = {
    {"iDLS_SENDING_BW_INC", 'c', nullptr, "2000000.000000"},
    {"iDLS_SENDING_BW", 'd', &mc.idls_sending_bw, nullptr},
    {"TRACE", 'i', &mc.trace, nullptr},
    {"DEBUG", 'i', &mc.debug, nullptr},
    {"REQ_INTVAL", 'd', &mc.req_intval, nullptr},
    {"PLAY_OUT", 'c', nullptr, "0"},
    {"FREQ_SWT_COOL_T", 'i', &mc.freq_swt_cool_t, nullptr},
    {"MAX_iDLS_T", 'i', &mc.max_idls_t, nullptr},
    {"MAX_iDLS_T_FIRST_DATA", 'i', &mc.max_idls_t_first_data, nullptr},
    {"MAX_iDLS_ACK_DELAY", 'i', &mc.max_idls_ack_delay, nullptr},
    {"PROBING_INTERVAL_IDLE", 'i', &mc.probing_interval_idle, nullptr},
    {"PROBING_INTERVAL_NON_IDLE", 'i', &mc.probing_interval_non_idle, nullptr},
    {"PROBING_INTERVAL_CONTENT_CHANGE", 'c', nullptr, "150000"},
    {"iDLS_DROP_TH", 'u', &mc.idls_drop_th, nullptr},
    {"iDLS_RETRY_TH", 'u', &mc.idls_retry_th, nullptr},
    {"iDLS_PMS", 'u', &mc.idls_pms, nullptr},
    {"FREQ_SWT_ENABLE", 'i', &mc.freq_swt_enable, nullptr},
    {"MAX_RESP_REPITITION", 'c', nullptr, "1"},
    {"MAX_FIN_REPITITION", 'c', nullptr, "1"},
    {"MAX_REQUEST_TIMEOUT", 'c', nullptr, "20.000000"},
    {"MAX_BEACON_REPITITION", 'c', nullptr, "7"},
};
// Stops the build when a row is added or dropped without adjusting the expected count.
static_assert(sizeof kSettings / sizeof kSettings[0] == 21, "21 settings");

// The engine threads: started in this order, joined by the exit path.
struct EngineThread {
    // `run` may be null for a routine that is not linked in; startThreads tests for that.
    // `report_failure` decides only whether a creation error is printed.
    const char *name;
    void *(*run)(void *);
    bool report_failure;
};

// An entry is meaningful only while the same index in `g_started` is true; joinThreads relies on
// that pairing.
pthread_t g_threads[MN_THREAD_COUNT];
bool g_started[MN_THREAD_COUNT];
pthread_t g_exit_thread;
// Chooses between handing over and running in place: while false, mn_client_request_exit runs the
// exit path on its caller's thread.
bool g_exit_thread_started;
sem_t g_exit_sem;
// Stored before the sem_post, and the exit thread reads it after its sem_wait, so the semaphore
// makes the value visible there.
int g_exit_signo;      // written once by the first hand-over
int g_exit_requested;  // 0 until the first hand-over
// Guarded by `g_exit_lock`, unlike `g_exit_requested`, which is accessed atomically because a
// signal handler may not take a mutex.
int g_exit_done;       // 1 once the exit path has run
pthread_mutex_t g_exit_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_exit_cond = PTHREAD_COND_INITIALIZER;

// A variable that is set but empty counts as unset. The result may point into the environment, so
// a caller that keeps the text should copy it, as mn_client_main does.
const char *envOr(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return v != nullptr && v[0] != '\0' ? v : fallback;
}

// Wall-clock time with microsecond resolution; it can jump when the system clock is set.
double nowSeconds() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Reads the field when called, so mn_client_read_config must have run or the report shows zeros.
// With its values, iDLS_SENDING_BW prints as [21000000.000000].
void printSetting(const Setting &s) {
    switch (s.kind) {
        case 'd':
            printf("[#CFG-INFO] %s[%f]\n", s.name, *static_cast<const double *>(s.field));
            break;
        case 'i':
            printf("[#CFG-INFO] %s[%d]\n", s.name, *static_cast<const int32_t *>(s.field));
            break;
        case 'u':
            printf("[#CFG-INFO] %s[%u]\n", s.name, *static_cast<const uint8_t *>(s.field));
            break;
        default:
            printf("[#CFG-INFO] %s[%s]\n", s.name, s.constant);
            break;
    }
}

// Zero counts as closed, because a cleared context holds zeros. Storing -1 afterwards makes a
// second call harmless to a descriptor that has since been given the same number.
void closeSocket(int *fd) {
    if (*fd > 0) close(*fd);
    *fd = -1;
}

// Ends blocking calls on the socket but keeps the descriptor number taken; closeSocket releases it
// later.
void wakeSocket(int fd) {
    if (fd > 0) shutdown(fd, SHUT_RDWR);
}

// Only hands over: async-signal-safe.
void onSignal(int signo) {
    // The same flag guards mn_client_request_exit, so a signal and a fatal error arriving together
    // still produce one hand-over, and the later signal number is dropped.
    if (__atomic_exchange_n(&g_exit_requested, 1, __ATOMIC_ACQ_REL) != 0) return;
    g_exit_signo = signo;
    if (g_exit_thread_started) sem_post(&g_exit_sem);
}

void installIfDefault(int signo) {
    struct sigaction old {};
    if (sigaction(signo, nullptr, &old) != 0) {
        MN_WARN("signal %d cannot be examined\n", signo);
        return;
    }
    // The flag is tested as well because sa_handler and sa_sigaction may share storage, so the
    // handler field alone does not identify a three-argument handler.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) return;  // someone else owns it
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
}

// SIGTERM, SIGINT and the direct call (999) go straight to the exit handler and keep the exit
// reason already set. Another number, such as SIGQUIT, goes through mn_client_sig_handler, which
// records the signal reason and raises its own alarm first.
void runExitFor(int signo) {
    if (signo == SIGTERM || signo == SIGINT || signo == MN_EXIT_BY_CALL)
        mn_client_exit_handler(signo);
    else
        mn_client_sig_handler(signo);
    // The done flag is raised only after the handler has returned, so an observer that sees 1
    // knows the joining and freeing are behind it.
    pthread_mutex_lock(&g_exit_lock);
    g_exit_done = 1;
    pthread_cond_broadcast(&g_exit_cond);
    pthread_mutex_unlock(&g_exit_lock);
}

void *exitThread(void *) {
    // sem_wait returns early when a signal handler interrupts this thread; without the retry that
    // would start the exit path with no request made.
    while (sem_wait(&g_exit_sem) != 0 && errno == EINTR) {
    }
    runExitFor(g_exit_signo);
    return nullptr;
}

void startThreads() {
    // The array length and the row order tie this table to `g_threads` and `g_started`: row i
    // fills entry i of both.
    const EngineThread table[MN_THREAD_COUNT] = {
        {"mn_client_idls_tcp_srv", mn_client_idls_tcp_srv, true},
        {"mn_client_idls_signaling_recv", mn_client_idls_signaling_recv, true},
        {"mn_client_idls_beacon_send", mn_client_idls_beacon_send, true},
        {"mn_client_idls_beacon_recv", mn_client_idls_beacon_recv, true},
        {"mn_client_data_recv", mn_client_data_recv, true},
        {"mn_client_send_data_from_mc", mn_client_send_data_from_mc, true},
        {"mn_client_send_auto_neighbor_to_app_thr", mn_client_send_auto_neighbor_to_app_thr, true},
        {"mn_client_hsl_main", mn_client_hsl_main, false},
        {"mn_loader_listener", mn_loader_listener, true},
        {"mn_client_handle_fsm_tr", mn_client_handle_fsm_tr, true},
    };
    // A routine that is absent or fails to start does not stop the rest; its `g_started` entry
    // stays false, so the exit path does not try to join it.
    for (int i = 0; i < MN_THREAD_COUNT; ++i) {
        if (table[i].run == nullptr) {
            MN_INFO("[@%s] not part of this engine, not started\n", table[i].name);
            continue;
        }
        int rc = pthread_create(&g_threads[i], nullptr, table[i].run, nullptr);
        g_started[i] = rc == 0;
        if (rc != 0 && table[i].report_failure) {
            // pthread_create returns its error code and does not set errno, so the code is copied
            // there for perror to print.
            errno = rc;
            char what[96];
            snprintf(what, sizeof what, "[@%s]thread create error\n", table[i].name);
            perror(what);
        }
    }
}

// Call this with no engine lock held, since a thread may need one to reach its end. The exit flag
// must be set and the sockets woken beforehand, or a blocked thread keeps the join waiting.
void joinThreads() {
    for (int i = 0; i < MN_THREAD_COUNT; ++i) {
        if (!g_started[i]) continue;
        // The exit path can run on an engine thread when there is no exit thread. That thread
        // cannot join itself, so it is skipped and its entry stays marked as started.
        if (pthread_equal(g_threads[i], pthread_self())) continue;
        pthread_join(g_threads[i], nullptr);
        g_started[i] = false;
    }
}

}  // namespace

extern "C" {

const char *mn_client_null_device(void) { return envOr("TAVI_MESHON_NULL_DEVICE", "/dev/null"); }
const char *mn_client_conabs_lib_path(void) {
    return envOr("TAVI_MESHON_CONABS_LIB", "/system/lib/libmnconabswpas.so");
}

void mn_client_log(int prio, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    __android_log_vprint(prio, MN_LOG_TAG, fmt, ap);
    va_end(ap);
}

// errno is saved first because formatting and logging may change it, and restored last so that a
// caller can still act on the error it warned about. Text beyond 511 characters is cut.
void mn_client_warn(const char *func, int line, const char *fmt, ...) {
    int saved = errno;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    __android_log_print(ANDROID_LOG_WARN, MN_LOG_TAG, "[%s:%d][#WARNING][SYSMSG%d:%s]\n%s", func,
                        line, saved, strerror(saved), text);
    errno = saved;
}

// The alarm goes out before the hand-over because the exit path empties the application registry.
// SIGINT is used since its route leaves `exit_reason` alone, while the signal route would replace
// reason 2 with 37. Control returns to the caller, which has to leave its own function.
void mn_client_fatal(const char *file, const char *func, int line, const char *text) {
    int saved = errno;
    mc.exit_reason = MN_EXIT_REASON_ERROR;
    fprintf(stderr, "[ %s():%d ] [#ERROR_EXIT:%s]%s", func, line, strerror(saved), text);
    __android_log_print(ANDROID_LOG_ERROR, MN_LOG_TAG, "[%s:%d][#ERROR EXIT][SYSMSG:%s]\n%s", file,
                        line, strerror(saved), text);
    mn_api_send_engine_error_alarm2all(strerror(saved), func, line);
    mn_client_request_exit(SIGINT);
}

// Run this before any thread uses `mc`, because it overwrites the locks together with the data.
// The bye flag lives outside `mc` and so needs its own reset.
void mn_client_reset_ctx(void) {
    memset(&mc, 0, sizeof mc);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mc.app_list_lock, &attr);
    pthread_mutexattr_destroy(&attr);
    mc.sock_tcp_srv = mc.sock_ifq = mc.sock_ctrl = mc.sock_bcn = -1;
    mc.sock_data_send = mc.sock_data_recv = -1;
    meshon_rx_bye_from_go = 0;
}

// Returns the index of the first match, or 0 for none, which is unambiguous because argv[0] is
// skipped. Only the option's own length is compared, so "-version" also matches "-ver".
int mn_client_get_opt(int argc, char **argv, const char *option) {
    if (option == nullptr) {
        MN_FATAL("error exit");
        return 0;
    }
    size_t n = strlen(option);
    for (int i = 1; i < argc; ++i)
        if (argv[i] != nullptr && strncmp(argv[i], option, n) == 0) return i;
    return 0;
}

// A value of 100 or less leaves that port as it was, so passing 0 changes one port without
// touching another.
void mn_client_port_change(uint16_t control, uint16_t data, uint16_t beacon, uint16_t tcp) {
    if (control > 100) IDLS_PORT = control;
    if (data > 100) DATA_PORT = data;
    if (beacon > 100) BCN_PORT = beacon;
    if (tcp > 100) IDLS_TCP_PORT = tcp;
}

// The -ver and -dbg options end the whole process through exit and do not return. The -rtype
// option needs a following argument; "nfc" in any letter case moves the ports to 21000, 21001,
// 21002 and 22000.
int mn_client_parameter_preprocessing(int argc, char **argv) {
    if (mn_client_get_opt(argc, argv, "-ver") != 0) {
        printf("Mesh-On [Version %s]\n", MN_ENGINE_VERSION);
        printf("Binary Create Date: %s %s\n", kBuildDate, kBuildTime);
        fflush(stdout);
        exit(0);
    }
    if (mn_client_get_opt(argc, argv, "-dbg") != 0) {
        // Loads the values first; the report would otherwise show the zeros left by
        // mn_client_reset_ctx.
        mn_client_read_config();
        mn_client_show_dbg_engine_spec_info();
        fflush(stdout);
        exit(0);
    }
    int at = mn_client_get_opt(argc, argv, "-rtype");
    if (at != 0 && at + 1 < argc && strcasecmp(argv[at + 1], "nfc") == 0)
        mn_client_port_change(21000, 21001, 21002, 22000);
    return 0;
}

// Assigns fixed values and consults no file, so repeated calls give the same result and undo any
// change made to these fields in between.
void mn_client_read_config(void) {
    mc.idls_sending_bw = 21000000.0;
    mc.trace = 1;
    mc.debug = 0;
    mc.req_intval = 0.1;
    mc.freq_swt_cool_t = 10000;
    mc.max_idls_t = 300000;
    mc.max_idls_t_first_data = 45000;
    mc.max_idls_ack_delay = 45000;
    mc.probing_interval_idle = 1000000;
    mc.probing_interval_non_idle = 2000000;
    mc.idls_drop_th = 2;
    mc.idls_retry_th = 25;
    mc.idls_pms = 0;
    mc.freq_swt_enable = 0;
}

int mn_client_parameter_processing(void) {
    mn_client_read_config();
    return 0;
}

void mn_client_show_dbg_engine_spec_info(void) {
    printf("[#CFG-INFO] ------------------------------------------------\n");
    for (const Setting &s : kSettings) printSetting(s);
    printf("[#CFG-INFO] ------------------------------------------------\n");
    printf("[#DBG-INFO] trace slots 5, allocation tracker off\n");
    printf("[#MK-INFO] connection layer through weak neighbours\n");
    fflush(stdout);
}

// Needs the settings loaded, because the packet interval divides by the sending rate, which is
// zero after a reset. It also clears the exit flag, so it belongs before the threads start.
void mn_client_init_mc(void) {
    mc.exit_reason = MN_EXIT_REASON_ERROR;
    __atomic_store_n(&mc.exit_flag, 0, __ATOMIC_RELEASE);
    mc.unreg_flag = 0;
    mc.hsl_fin_flag = 0;
    mc.start_time_rx = mc.start_time_tx = nowSeconds();
    // Seconds per packet: 1416 bytes are 11328 bits, and 11328 / 21000000 gives about 0.00054 s at
    // the default rate.
    mc.pkt_interval = 11328.0 / mc.idls_sending_bw;
    srand48(getpid());
    // Replaces the zero of the cleared context, which would read as MN_FSM_INIT.
    mc.fsm_status = MN_FSM_NOT_ASSOC;
}

int mn_client_get_my_device_oper_type(void) { return 1; }
int mn_client_get_my_device_type(void) { return 3; }

// Asks the kernel for the IPv4 address of `ifname` through `sock_ifq`, which must already be open.
// The result is in network order; on failure it is 0, and a null `out` is ignored.
void mn_client_get_ip_addr(uint32_t *out) {
    if (out == nullptr) return;
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    if (mc.sock_ifq <= 0 || ioctl(mc.sock_ifq, SIOCGIFADDR, &ifr) < 0) {
        MN_WARN("#ERROR ifr_.ifr_name[%s] #error happens[%s]\n", ifr.ifr_name, strerror(errno));
        *out = 0;
        return;
    }
    *out = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr)->sin_addr.s_addr;
}

// Installs the SIGALRM handler unconditionally, unlike installIfDefault. SA_RESTART lets many
// interrupted system calls resume instead of failing with EINTR each time the timer fires.
void mn_client_init_signal_handler(void) {
    struct sigaction sa {};
    sa.sa_handler = mn_client_handle_fsm;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
}

// The streaming server's interface block: both versions are the chunked support version.
static mn_qos_http_if g_qosHttpIf = {MESHON_STREAMING_CHUNKED_SUPPORT_VERSION,
                                     MESHON_STREAMING_CHUNKED_SUPPORT_VERSION};
// The returned block is static, so the caller must not free it.
void *mn_client_qos_http_interface_init(void) {
    mn_qos_http_init(&g_qosHttpIf);
    return &g_qosHttpIf;
}
void mn_client_qos_http_interface_destroy(void) { mn_qos_http_destroy(); }

int mn_client_threads_ended(void) {
    pthread_mutex_lock(&g_exit_lock);
    int done = g_exit_done;
    pthread_mutex_unlock(&g_exit_lock);
    return done;
}

// Turns 1 at the hand-over, before the exit path has done anything; mn_client_threads_ended is the
// test for its end.
int mn_client_exit_requested(void) { return __atomic_load_n(&g_exit_requested, __ATOMIC_ACQUIRE); }

// Returns at once when an exit thread exists, so it suits callers that hold locks or run on an
// engine thread. Without one it blocks until the exit path is through, and a caller holding a
// non-recursive lock that the path takes, such as `meta_list_lock`, would deadlock.
void mn_client_request_exit(int signo) {
    if (__atomic_exchange_n(&g_exit_requested, 1, __ATOMIC_ACQ_REL) != 0) return;
    g_exit_signo = signo;
    if (g_exit_thread_started)
        sem_post(&g_exit_sem);
    else
        runExitFor(signo);
}

void mn_client_sig_handler(int signo) {
    MN_WARN("EXIT RECV NUM[%d]\n", signo);
    if (signo == SIGPIPE) {
        MN_WARN("[#WARN] EXIT RECV NUM[%d]\n", signo);
        // A broken pipe does not end the engine: the signal is ignored from here on and the exit
        // handler is not reached.
        signal(SIGPIPE, SIG_IGN);
        return;
    }
    char text[160];
    snprintf(text, sizeof text, "EXIT RECV NUM[%d] - %s\n", signo, strerror(errno));
    mc.exit_reason = MN_EXIT_REASON_SIGNAL;
    // With no application registered there is nobody to alarm, and the neighbours get no bye from
    // here either.
    if (mc.app_count != 0) {
        mn_api_send_engine_error_alarm2all(text, __func__, __LINE__);
        mn_client_byemsg_to_all_neighbor();
    }
    mn_client_exit_handler(signo);
}

// Works in three stages: announce the exit while the applications, neighbours and sockets still
// exist; stop and join the threads; then release descriptors and lists. Moving a release ahead of
// the join would take memory or descriptors from a running thread.
void mn_client_exit_handler(int signo) {
    // A second guard besides the hand-over flag, because this function can also be called
    // directly. Setting the flag first lets the engine loops see the exit before their sockets are
    // woken.
    if (__atomic_exchange_n(&mc.exit_flag, 1, __ATOMIC_ACQ_REL) != 0) return;
    mn_client_bye_bcn();
    mn_client_reset_network_stat();
    MN_INFO("[MESHON EXIT] NEW STOP HSL\n");
    MNHLStopHSL_SAFE();
    char text[64];
    snprintf(text, sizeof text, "[MESHON EXIT] EXIT RECV NUM[%d]\n", signo);
    // The timer is disarmed and the state set to not associated under their own locks, each
    // released before the next is taken, so no lock order arises here.
    pthread_mutex_lock(&mc.fsm_timer_lock);
    mc.fsm_timer_on = 0;
    mc.fsm_timer_sec = mc.fsm_timer_usec = 0;
    pthread_mutex_unlock(&mc.fsm_timer_lock);
    pthread_mutex_lock(&mc.fsm_status_lock);
    mc.fsm_status = MN_FSM_NOT_ASSOC;
    pthread_mutex_unlock(&mc.fsm_status_lock);
    // Records are only reserved for deletion at this point; the list itself is emptied after the
    // join, since a running thread may still be working on a record.
    pthread_mutex_lock(&mc.meta_list_lock);
    mn_api_sa_meta_manager_reserve_del_all(MN_ALL_APPS);
    pthread_mutex_unlock(&mc.meta_list_lock);
    // Must come before the registry is emptied and `app_count` set to 0 further down, or the
    // applications would end without notice.
    if (mc.app_count != 0) {
        mn_api_send_engine_error_alarm2all(text, __func__, __LINE__);
        mn_client_byemsg_to_all_neighbor();
    }
    MN_INFO("[## MN_EXIT ##] COM PROCESS\n");
    pthread_mutex_lock(&mc.tcp_sock_lock);
    mn_client_close_all_tcp_msg_sock();
    pthread_mutex_unlock(&mc.tcp_sock_lock);
    // Wake the threads blocked on the engine's sockets, join them, and only then close the
    // descriptors (closing first could hand a reused number to a thread still reading).
    wakeSocket(mc.sock_tcp_srv);
    wakeSocket(mc.sock_ctrl);
    wakeSocket(mc.sock_bcn);
    wakeSocket(mc.sock_data_send);
    wakeSocket(mc.sock_data_recv);
    // No lock is held at this point, so a thread waiting for one can still get it and finish.
    joinThreads();
    closeSocket(&g_conabs_sock);
    closeSocket(&mc.sock_tcp_srv);
    closeSocket(&mc.sock_ifq);
    closeSocket(&mc.sock_ctrl);
    closeSocket(&mc.sock_bcn);
    closeSocket(&mc.sock_data_send);
    closeSocket(&mc.sock_data_recv);
    MN_INFO("[## MN_EXIT ##] CLOSE SHARED VAR\n");
    // The locks are still taken although the engine threads are gone, because a Java thread may be
    // inside a call. For the same reason none of them is destroyed.
    pthread_mutex_lock(&mc.nbr_lock);
    mn_api_neighbor_manager_del_all();
    pthread_mutex_unlock(&mc.nbr_lock);
    mn_api_app_reg_lock();
    mn_api_app_reg_manager_del_all();
    mn_api_app_reg_manager_destroy();
    // Cleared under the registry lock together with the list, so that a holder of the lock does
    // not see a count without its applications.
    mc.app_count = 0;
    mn_api_app_reg_unlock();
    pthread_mutex_lock(&mc.meta_list_lock);
    mn_api_sa_meta_manager_del_all();
    pthread_mutex_unlock(&mc.meta_list_lock);
    mn_util_adq_destory(&mc.adq);
    pthread_mutex_lock(&mc.sendq_lock);
    mn_util_clear_send_msg_queue();
    pthread_mutex_unlock(&mc.sendq_lock);
    MN_INFO("[## MN_EXIT ##] CLOSE HEAP\n");
    mn_log_user_close_all();
    pthread_mutex_lock(&mc.connectivity_lock);
    mn_api_connectivity_manager_del_all();
    pthread_mutex_unlock(&mc.connectivity_lock);
    MN_INFO("F..\n");
    MNHLStopHSL();
    MN_INFO("[## MN_EXIT ##] FINAL CLOSE!!\n");
}

// The order matters: context, settings and exit thread come first so that a later fatal step has
// an exit path; sockets and registry follow, then signal handlers, and the engine threads last.
// The result is 0 even after a fatal error, so the alarm and the exit path are what report a
// failure.
int mn_client_main(int argc, char **argv) {
    // First of all, since it wipes `mc`; anything stored there earlier would be lost.
    mn_client_reset_ctx();
    snprintf(ifname, sizeof ifname, "%s", envOr("TAVI_MESHON_IFNAME", "eth0"));
    snprintf(g_broadcast, sizeof g_broadcast, "%s",
             envOr("TAVI_MESHON_BROADCAST", "10.255.255.255"));
    snprintf(g_broadcast_ip, sizeof g_broadcast_ip, "%s", g_broadcast);
    MN_INFO("------------------------------------------------\n");
    MN_INFO("Mesh-On [Version %s]\n", MN_ENGINE_VERSION);
    MN_INFO("Binary Create Date: %s %s\n", kBuildDate, kBuildTime);
    MN_INFO("------------------------------------------------\n");
    fflush(stdout);
    fflush(stderr);
    // One open file for both streams, so that their writes share one offset.
    int null_fd = open(mn_client_null_device(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0 || dup2(null_fd, STDERR_FILENO) < 0)
        MN_WARN("standard streams stay where they were\n");
    // open can return 0, 1 or 2 when a standard descriptor was closed beforehand. Closing it then
    // would shut the stream just set up, so only a higher number is closed.
    if (null_fd > STDERR_FILENO) close(null_fd);
    mn_client_parameter_preprocessing(argc, argv);
    mn_client_read_config();
    mn_client_show_dbg_engine_spec_info();
    MN_INFO("[OP-IN]\n");
    // Initialised before the exit thread waits on it and before any handler can post to it.
    sem_init(&g_exit_sem, 0, 0);
    if (pthread_create(&g_exit_thread, nullptr, exitThread, nullptr) == 0) {
        // Nobody joins this thread; the end of its work is reported through `g_exit_done`.
        pthread_detach(g_exit_thread);
        g_exit_thread_started = true;
    }
    // From here on a failure goes through MN_FATAL, which only hands the exit over, so each branch
    // must return by itself to keep start-up from continuing beside it.
    if (mn_client_send_pid_to_loader() != MN_OK) {
        MN_FATAL("pid send error");
        return 0;
    }
    g_conabs_sock = mn_conabs_sockets_open();
    if (g_conabs_sock < 0) {
        MN_FATAL("error exit");
        return 0;
    }
    mc.sock_ifq = socket(AF_INET, SOCK_DGRAM, 0);
    if (mc.sock_ifq < 0) {
        MN_FATAL("error exit");
        return 0;
    }
    mn_api_app_reg_manager_create();
    mn_client_parameter_processing();
    // Comes after the settings are loaded, which it divides by, and before the handlers and
    // threads, which read the flags and state it sets.
    mn_client_init_mc();
    // Installed only now that the exit thread has been created, because onSignal merely posts the
    // semaphore and relies on that thread to do the work.
    installIfDefault(SIGTERM);
    installIfDefault(SIGINT);
    installIfDefault(SIGQUIT);
    // SIGPIPE cannot end the engine: every send passes MSG_NOSIGNAL. Signal 19 is the stop
    // signal here, which no process can catch.
    MN_INFO("signal %d cannot be caught on this system; not installed\n", kSignalStop);
    pthread_mutex_lock(&mc.idls_table_lock);
    pthread_mutex_unlock(&mc.idls_table_lock);
    // The control port is bound before any thread runs, so that it is open once Start returns.
    mn_client_init_rs_socket();
    startThreads();
    // Sent after startThreads, so that the engine threads have been launched by the time the
    // application is told.
    mn_api_jni_send_engine_stat_to_app(1);
    MN_INFO("[OP-ON] ver=[%s]:bin[%s %s]\n", MN_ENGINE_VERSION, kBuildDate, kBuildTime);
    return 0;
}

}  // extern "C"
