// The end-to-end harness: the Java connection proxy fixture, the tree file, the session-state
// recorder and the engine on its engine thread (see engine_harness.h).
#include "tests/dm/support/engine_harness.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>

#include "dm/sdk/source/engine/core/config.h"
#include "dm/sdk/source/engine/core/qxa_comm.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/jnu.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/support/jvm_host.h"
#include "tests/support/file_util.h"

using namespace tavi::test::dm::codes;

namespace tavi::test::dm {

namespace {

// Relative, so writeTreeFile and readTreeFile meet on one file only while the current directory
// stays the same.
constexpr char kTreeFile[] = "tree.xml";

// ---- Java side --------------------------------------------------------------------------------

std::atomic<bool> g_proxyReady{false};
// Stays null until setUp has got past the proxy's initInstance; setReadTimeout takes null as not
// set up.
jclass g_rawClass = nullptr;
jobject g_proxy = nullptr;

// ---- Text helpers -----------------------------------------------------------------------------

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would never
    // end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

std::string fileText(const std::string &path) { return tavi::test::slurp(path.c_str()); }

// ---- Session-state reports --------------------------------------------------------------------

std::mutex g_reportLock;
std::condition_variable g_reported;
// Guarded by g_reportLock. Reports pile up across engine runs, because Engine::start does not
// clear them; only reset() does.
std::vector<SessionReport> g_reports;

// ---- Exec handler -----------------------------------------------------------------------------

uint16_t recordExec(void *context, const uint8_t *data, uint32_t size, const char *correlator) {
    auto *r = static_cast<ExecRecord *>(context);
    r->calls++;
    // A null pointer is recorded as empty whatever the size says. The copy goes by length, so zero
    // bytes in the data are kept.
    r->data.assign(reinterpret_cast<const char *>(data), data != nullptr ? size : 0);
    // Kept apart from the text, because a null correlator and an empty one both leave "" in the
    // record.
    r->hadCorrelator = correlator != nullptr;
    r->correlator = correlator != nullptr ? correlator : "";
    return r->answer;
}

int32_t runEngine(void *) {
    (void)QXA_run();
    return 1;
}

}  // namespace

// ---- Java side --------------------------------------------------------------------------------

bool ProxyFixture::setUp(const char *enginePath) {
    // The flag is set only at the very end, so a call after a failed one runs through the steps
    // again, while a call after success ignores its path.
    if (g_proxyReady) return true;
    tavi::test::loadNative(enginePath);
    JNU_SetJVM(tavi::test::jvm());
    JNIEnv *e = tavi::test::env();
    jclass proxyClass = tavi::test::findClass("com/tallgrass/qxa/comm/CommConnProxy");
    if (proxyClass == nullptr) return false;
    e->CallStaticVoidMethod(proxyClass, e->GetStaticMethodID(proxyClass, "initIDs", "()V"));
    // A Java throw shows up in JNI only as a pending exception, so it is checked before the next
    // call is made.
    if (e->ExceptionCheck()) return false;
    jobject local = e->NewObject(proxyClass, e->GetMethodID(proxyClass, "<init>", "()V"));
    if (local == nullptr || e->ExceptionCheck()) return false;
    // A local reference is valid only on this thread and for a limited time; the global one keeps
    // the instance alive for the rest of the program.
    g_proxy = e->NewGlobalRef(local);
    e->DeleteLocalRef(local);
    jboolean thrown = JNI_FALSE;
    JNU_CallMethodByName(e, &thrown, g_proxy, "initInstance", "()V");
    if (thrown || e->ExceptionCheck()) return false;
    g_rawClass = tavi::test::findClass("com/tallgrass/qxa/comm/CommRawConnection");
    g_proxyReady = true;
    return true;
}

void ProxyFixture::setReadTimeout(int ms) {
    if (g_rawClass == nullptr) return;
    JNIEnv *e = tavi::test::env();
    // The field is static, so the value outlasts a single test and holds until it is set again.
    e->SetStaticIntField(g_rawClass, e->GetStaticFieldID(g_rawClass, "readTimeoutMs", "I"), ms);
}

// ---- Tree file --------------------------------------------------------------------------------

std::string treeFileText(const TreeFileOptions &options) {
    std::string text = options.dm112 ? sessionTree112Text() : sessionTreeText();
    replaceAll(text, kServerUri, options.serverUrl);
    // The session tree's address is https on port 443; the scripted server speaks plain HTTP on a
    // port of its own, which the account's PortNbr names too.
    const size_t hostStart = options.serverUrl.find("://");
    const size_t colon =
        options.serverUrl.find(':', hostStart == std::string::npos ? 0 : hostStart + 3);
    const std::string port =
        colon == std::string::npos
            ? std::string("80")
            : options.serverUrl.substr(colon + 1, options.serverUrl.find('/', colon) - colon - 1);
    // The format element is part of the match, so a 443 elsewhere in the tree is left alone.
    replaceAll(text, "<format>chr</format><value>443</value>",
               "<format>chr</format><value>" + port + "</value>");
    if (options.dm112) {
        replaceAll(text, "syncml:auth-md5", options.dm112AuthPref);
    } else {
        // This must come before MinServerAuth is inserted: with authType "BASIC" and minServerAuth
        // "DIGEST", the later order would turn the inserted value into "BASIC" too.
        replaceAll(text, ">DIGEST<", ">" + options.authType + "<");
    }
    // The least server authentication the session accepts: the account names no server entry of
    // its own, so the session takes it from ./Ext.
    const std::string ext = "<leaf><name>Leaf1</name>";
    const size_t at = text.find(ext);
    if (at != std::string::npos) {
        // The new leaf becomes the sibling just before the first Leaf1; a tree without that leaf
        // is returned without MinServerAuth. With minServerAuth empty, authType "BASIC" gives
        // "BASIC", but a DM 1.1.2 account gives "DIGEST".
        text.insert(at,
                    "<leaf><name>MinServerAuth</name><add/><copy/><delete/><exec/><get/>"
                    "<replace/><format>chr</format><value>" +
                        (!options.minServerAuth.empty() ? options.minServerAuth
                         : options.dm112                ? std::string("DIGEST")
                                                        : options.authType) +
                        "</value></leaf>");
    }
    return text;
}

bool writeTreeFile(const std::string &text) {
    std::ofstream f(kTreeFile, std::ios::binary | std::ios::trunc);
    f << text;
    // Closing flushes the buffer, so a write that fails only then still shows in the stream state
    // returned below.
    f.close();
    return static_cast<bool>(f);
}

std::string readTreeFile() { return fileText(kTreeFile); }

// A single forward scan for exact tags, not an XML parser: entities stay undecoded, and a tag with
// attributes is passed over. A node A holding a leaf B with value x is stored as "A/B" = "x".
TreeFileReader::TreeFileReader(const std::string &text) {
    // The file is a nesting of <node> and <leaf> elements, each with its <name> first and a leaf
    // with its <value>; the reader keeps the path of names and records every leaf's value.
    std::vector<std::string> path;
    size_t at = 0;
    auto contentOf = [&](const char *open, const char *close, size_t from) -> std::string {
        const size_t start = from + std::strlen(open);
        const size_t end = text.find(close, start);
        return end == std::string::npos ? std::string() : text.substr(start, end - start);
    };
    while ((at = text.find('<', at)) != std::string::npos) {
        if (text.compare(at, 6, "<node>") == 0 || text.compare(at, 6, "<leaf>") == 0) {
            // The entry is a nameless placeholder until the element's <name> is reached, which is
            // why the name has to precede the value and any children.
            path.emplace_back();
            at += 6;
        } else if (text.compare(at, 7, "</node>") == 0 || text.compare(at, 7, "</leaf>") == 0) {
            if (!path.empty()) path.pop_back();
            at += 7;
        } else if (text.compare(at, 6, "<name>") == 0) {
            if (!path.empty()) path.back() = contentOf("<name>", "</name>", at);
            at += 6;
        } else if (text.compare(at, 7, "<value>") == 0) {
            std::string uri;
            // No slash is added while the URI is still empty, so an outer element with an empty
            // name leaves no leading slash.
            for (const std::string &name : path) uri += (uri.empty() ? "" : "/") + name;
            // A second leaf with the same URI overwrites the first.
            values_[uri] = contentOf("<value>", "</value>", at);
            at += 7;
        } else {
            at += 1;
        }
    }
}

// A leaf with an empty <value> yields "", whereas one without a <value> element yields nullopt.
std::optional<std::string> TreeFileReader::value(const std::string &uri) const {
    auto found = values_.find(uri);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

// ---- Session-state reports --------------------------------------------------------------------

int32_t SessionRecorder::observe(int32_t type, int32_t state, int16_t error, uintptr_t, void *) {
    {
        std::lock_guard guard(g_reportLock);
        g_reports.push_back({type, state, error});
    }
    // Called after the lock is released, so a woken waiter can take it at once; all are woken
    // because they may wait for different types.
    g_reported.notify_all();
    return 0;
}

// Call this before starting a session whose end is awaited, or an earlier end of the same type
// satisfies waitForEnd immediately.
void SessionRecorder::reset() {
    std::lock_guard guard(g_reportLock);
    g_reports.clear();
}

std::vector<SessionReport> SessionRecorder::reports() {
    std::lock_guard guard(g_reportLock);
    return g_reports;
}

bool SessionRecorder::waitForEnd(int32_t type, std::chrono::milliseconds timeout) {
    std::unique_lock guard(g_reportLock);
    // The condition is tested before sleeping, so an end that was reported before the call is not
    // missed.
    return g_reported.wait_for(guard, timeout, [type] {
        for (const SessionReport &r : g_reports) {
            if (r.type == type && r.state != QXA_SESSION_STATE_STARTED) return true;
        }
        return false;
    });
}

std::vector<SessionReport> SessionRecorder::ends(int32_t type) {
    std::vector<SessionReport> out;
    // Works on the copy from reports(), which takes the lock itself, so a caller must not already
    // hold it.
    for (const SessionReport &r : reports()) {
        if (r.type == type && r.state != QXA_SESSION_STATE_STARTED) out.push_back(r);
    }
    return out;
}

// ---- Engine -----------------------------------------------------------------------------------

uint16_t Engine::start(const std::vector<std::pair<std::string, std::string>> &config) {
    stop();
    thread_ = TG_PL_Thread_create();
    if (thread_ == nullptr) return kQxaNoMemory;
    TG_PL_Thread_setEventFunc(thread_, runEngine, nullptr);
    uint16_t r = QXA_create(thread_);
    if (r != 0) {
        // Only the thread is undone here, since stop() would also call QXA_stop and QXA_destroy
        // for an engine that was not created.
        TG_PL_Thread_destroy(thread_);
        thread_ = nullptr;
        return r;
    }
    // TAVI_DM_VERBOSE=1 in the environment turns on every log and debug line (for a failing run).
    const char *fromEnvironment = std::getenv("TAVI_DM_VERBOSE");
    if (verbose || (fromEnvironment != nullptr && *fromEnvironment == '1')) {
        QXA_UTL_Logger_setDefaultLevel(QXA_LOG_LEVEL_VERBOSE);
    }
    for (const auto &[name, value] : config) {
        // The first failure stays in r and turns the remaining steps into no-ops, so the caller
        // gets the code of the step that failed.
        if (r == 0) r = QXA_Config_setStr(name.c_str(), value.c_str());
    }
    if (r == 0) r = QXA_Config_setOMADMUserAgentName("TaviTest/1.0");
    // Registered before QXA_start, so that reports made during the start are recorded as well.
    if (r == 0) r = QXA_registerSessionStateObserver(SessionRecorder::observe);
    if (r == 0) r = QXA_start();
    if (r == 0) {
        exec.clear();
        // The tree is read at start; the handler goes on its node under the engine's lock.
        QXA_lockMutex();
        // The engine is handed a pointer to this object's record, so the object must stay in place
        // until stop() has destroyed the engine; the destructor sees to that order.
        r = QXA_Tree_registerExecute(kExecUri, recordExec, &exec);
        QXA_releaseMutex();
    }
    if (r != 0) stop();
    return r;
}

void Engine::stop() {
    // The thread pointer doubles as the running flag, which makes repeated calls harmless,
    // including the ones from start() and the destructor.
    if (thread_ == nullptr) return;
    QXA_stop();
    QXA_destroy();
    // The thread goes last, because the engine was created on it and has to be stopped and
    // destroyed first.
    TG_PL_Thread_destroy(thread_);
    thread_ = nullptr;
}

}  // namespace tavi::test::dm
