// Fuzz target of the host bridge's script operations: sockets, HTTP, downloads and URL jumps, the
// message box, the file utilities and the refused desktop operations, the embedded values and
// direct Java access.
// The input's first byte picks a handler, the second shapes the doubles' answers, and the rest is
// the code the handler reads its operands from, in a buffer of exactly that size (so a read past
// it is caught). Each input runs twice over a freshly loaded machine: once with recording doubles
// of the socket, HTTP, download and Java-access services and of the Java callback object, once
// without any of them. Both runs must end at the same code position: a handler reads the same
// operands whether or not its service exists.
//
// The file utilities act on real paths. While a handler runs, every directory made or removed,
// file unlinked or opened is checked against a scratch folder (the project folder of the runs),
// and anything outside it is refused as if the system had refused it, so fuzzed paths never reach
// the rest of the machine.
#include <android/log.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "content/base/pze_instance.h"
#include "content/net/rj_http_script.h"
#include "content/net/rj_inet.h"
#include "content/net/rj_inet_download.h"
#include "content/net/rj_socket_script.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"
#include "content/bridge/pze_embedded.h"
#include "content/bridge/pze_system_ops.h"
#include "tests/content/script/loaded_machine.h"
#include "tests/content/script/media_double.h"
#include "tests/content/support/empty_content.h"
#include "tests/support/file_util.h"

namespace {

using tavi::test::content::emptyContent;
using tavi::test::content::kSvArrayBit;
using tavi::test::content::kSvBoolean;
using tavi::test::content::kSvInteger;
using tavi::test::content::kSvNumber;
using tavi::test::content::kSvString;
using tavi::test::content::LoadedMachine;
using tavi::test::content::MediaDouble;
using tavi::test::content::ScriptAssembler;
using tavi::test::content::ScriptConst;

// ---- The file-system fence ----

std::string g_sandbox;  // the scratch folder, with a trailing '/'
bool g_fenced = false;  // set while a handler runs

// The fuzzer's own files while a handler runs are its crash reports, named relatively; every
// other relative name (a content path such as "c:x", which the handlers leave unjoined) is
// refused with the rest.
bool fuzzerArtifact(std::string_view p) {
    if (p.compare(0, 2, "./") == 0) p.remove_prefix(2);
    for (std::string_view kind : {"crash-", "leak-", "timeout-", "oom-", "slow-unit-"}) {
        if (p.compare(0, kind.size(), kind) == 0) return p.find('/') == std::string_view::npos;
    }
    return false;
}

bool allowed(const char *path) {
    if (!g_fenced) return true;
    if (path == nullptr) return false;
    const std::string_view p(path);
    if (fuzzerArtifact(p)) return true;
    if (p.compare(0, g_sandbox.size(), g_sandbox) != 0) return false;
    return p.find("/..") == std::string_view::npos;
}

}  // namespace

// The linker sends the program's calls of these functions here (--wrap).
extern "C" {
int __real_mkdir(const char *path, mode_t mode);
int __real_rmdir(const char *path);
int __real_unlink(const char *path);
FILE *__real_fopen(const char *path, const char *mode);

int __wrap_mkdir(const char *path, mode_t mode) {
    if (!allowed(path)) return errno = EACCES, -1;
    return __real_mkdir(path, mode);
}
int __wrap_rmdir(const char *path) {
    if (!allowed(path)) return errno = EACCES, -1;
    return __real_rmdir(path);
}
int __wrap_unlink(const char *path) {
    if (!allowed(path)) return errno = EACCES, -1;
    return __real_unlink(path);
}
FILE *__wrap_fopen(const char *path, const char *mode) {
    if (!allowed(path)) return errno = EACCES, nullptr;
    return __real_fopen(path, mode);
}
}

namespace {

// ---- Recording doubles ----

// What a double answers is shaped by the input's second byte.
struct Answers {
    uint8_t bits = 0;
    bool ok() const { return (bits & 1) != 0; }
    int count(int asked) const {
        const int most = bits >> 4;
        return asked < most ? asked : most;
    }
    int value() const { return (bits & 2) != 0 ? -1 : 0x12345; }
};

Answers g_answers;
int g_calls = 0;  // every double's calls, a sign that the services were reached

int note(int result) {
    ++g_calls;
    return result;
}

char *newText(const char *text) {
    const size_t n = strlen(text) + 1;
    char *t = new char[n];
    memcpy(t, text, n);
    return t;
}

// The reference counting the doubles share: they live on the stack of one run.
template <class Interface>
class Counted : public Interface {
  public:
    int32_t QueryInterface(PZGUID &, void **out) override {
        *out = nullptr;
        return -1;
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int refs = 1;
};

class SocketDouble : public Counted<IRJSocketScript> {
  public:
    int32_t OpenTCPClient(const char *host, int) override { return note(host != nullptr ? 5 : 0); }
    void Close(int32_t) override { note(0); }
    int GetStatus(int32_t, int *r, int *s, int *e) override {
        *r = g_answers.value();
        *s = 2;
        *e = 3;
        return note(16);
    }
    int PeekBuffer(int32_t, int *out, int) override {
        if (g_answers.ok()) *out = 0x41;
        return note(g_answers.ok() ? 1 : 0);
    }
    void SetEndian(int32_t, int) override { note(0); }
    int GetEndian(int32_t) override { return note(1); }
    int GetSendMax(int32_t) override { return note(100); }
    int GetRecvMax(int32_t) override { return note(200); }
    int ReadInt(int32_t, int *out, int) override {
        if (g_answers.ok()) *out = g_answers.value();
        return note(g_answers.ok() ? 1 : 0);
    }
    int ReadFloat(int32_t, float *out, int) override {
        if (g_answers.ok()) *out = 2.5f;
        return note(g_answers.ok() ? 1 : 0);
    }
    int ReadStr(int32_t, char **out, int length, int) override {
        if (!g_answers.ok() || length < 0) {
            *out = nullptr;
            return note(0);
        }
        text_.assign(static_cast<size_t>(length < 64 ? length : 64), 'x');
        *out = text_.data();
        return note(1);
    }
    void ReleaseStr(int32_t) override { note(0); }
    int WriteInt(int32_t, int, int) override { return note(4); }
    int WriteFloat(int32_t, float, int) override { return note(8); }
    int WriteStr(int32_t, const char *text, int) override {
        return note(static_cast<int>(strlen(text)));
    }
    void SendFlushAll() override {}

  private:
    std::string text_;
};

class HttpDouble : public Counted<IRJHttpScript> {
  public:
    void FreeStr(char *text) override { delete[] text; }
    int HttpOpen(const char *url) override { return note(url != nullptr ? 3 : 0); }
    void HttpClose(int) override { note(0); }
    void HttpSetFileName(int, const char *) override { note(0); }
    char *HttpGetFileName(int) override {
        note(0);
        return g_answers.ok() ? newText("/tmp/response") : nullptr;
    }
    void HttpSetNoCache(int, int) override { note(0); }
    void HttpSetMethod(int, int) override { note(0); }
    void HttpSetEncoding(int, int) override { note(0); }
    void HttpAddSendData(int, const char *, const char *) override { note(0); }
    void HttpAddSendFile(int, const char *, const char *) override { note(0); }
    void HttpClearSendData(int) override { note(0); }
    int HttpRequest(int) override { return note(g_answers.ok() ? 1 : 0); }
    int HttpGetStatus(int, int *errorCode, int *status, int *fileSize, int *transferred) override {
        *errorCode = 0;
        *status = 200;
        *fileSize = g_answers.value();
        *transferred = 7;
        return note(1);
    }
    int HttpSetCookie(int, const char *, const char *, int) override { return note(1); }
    char *HttpGetCookie(int, const char *) override {
        note(0);
        return g_answers.ok() ? newText("c=1") : nullptr;
    }
    int HttpSetDocumentCookie(const char *, const char *, int) override { return note(1); }
    int HttpSetDocumentCookieEx(const char *, const char *, int, const char *,
                                const char *) override {
        return note(1);
    }
    char *HttpGetDocumentCookie(const char *) override {
        note(0);
        return g_answers.ok() ? newText("d=2") : nullptr;
    }
};

class DownloadDouble : public Counted<IRJInetDownload> {
  public:
    void FreeStr(char *text) override { delete[] text; }
    int DownloadRequest(const char *) override { return note(7); }
    void DownloadSetPriority(const char *, RJHttpPriorityType) override { note(0); }
    void DownloadCancelRequest(const char *) override { note(0); }
    int DownloadStatus(const char *, int *transferred, int *fileSize, int *done) override {
        *transferred = 11;
        *fileSize = g_answers.value();
        *done = 1;
        return note(3);
    }
    int GetDownloadFile(const char *, char **, void (*)()) override { return note(1); }
    int GetDownloadJumpProjectFile(const char *, char **, void (*)()) override { return note(1); }
    int GetFirstDownloadFile(const char *, char **, void (*)()) override { return note(1); }
    int GetDownloadCabinetFile(const char *, char **, void (*)(), int, int) override {
        return note(1);
    }
    int DownloadRequestEx(const char *, RJInetDownloadRequestDesc *) override { return note(1); }
};

// The real internet service with its HTTP script and download services replaced by the doubles.
class InetDouble : public CRJInet {
  public:
    int GetIRJHttpScript(IRJHttpScript **out) override {
        http.AddRef();
        *out = &http;
        return 0;
    }
    int GetIRJInetDownload(IRJInetDownload **out) override {
        download.AddRef();
        *out = &download;
        return 0;
    }
    HttpDouble http;
    DownloadDouble download;
};

// The Java side: the message box and every embedded value, answered as a host that knows each id
// (or none), filling at most as many elements as the answers allow.
class JavaDouble : public MediaDouble {
  public:
    int MessageBox(const char *text) override { return note(text != nullptr ? 0 : -1); }
    bool EmbeddedGetState(int, int *out) override {
        if (g_answers.ok()) *out = g_answers.value();
        return note(g_answers.ok());
    }
    bool EmbeddedSetState(int, int) override { return note(g_answers.ok()); }
    int EmbeddedGetByteString(int, int size, char *buf) override {
        const int n = g_answers.count(size);
        if (buf != nullptr) {
            memset(buf, 'b', static_cast<size_t>(n > 0 ? n : 0));
            buf[n > 0 ? n : 0] = '\0';
        }
        return note(n);
    }
    bool EmbeddedGetString(int, CPZStr *out) override {
        if (g_answers.ok()) *out = CPZStr("answer");
        return note(g_answers.ok());
    }
    bool EmbeddedSetString(int, const char *) override { return note(g_answers.ok()); }
    bool EmbeddedGetFloat(int, float *out) override {
        if (g_answers.ok()) *out = 1.5f;
        return note(g_answers.ok());
    }
    bool EmbeddedSetFloat(int, float) override { return note(g_answers.ok()); }
    int EmbeddedGetIntArray(int, int count, int *out) override {
        const int n = g_answers.count(count);
        for (int i = 0; i < n; ++i) out[i] = i * 3;
        return note(n);
    }
    int EmbeddedSetIntArray(int, int count, const int *) override {
        return note(g_answers.count(count));
    }
    int EmbeddedGetFloatArray(int, int count, float *out) override {
        const int n = g_answers.count(count);
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(i) * 0.5f;
        return note(n);
    }
    int EmbeddedSetFloatArray(int, int count, const float *) override {
        return note(g_answers.count(count));
    }
    int EmbeddedGetStringArray(int, int count, CPZStr **strings) override {
        const int n = g_answers.count(count);
        for (int i = 0; i < n; ++i) {
            delete strings[i];
            strings[i] = new CPZStr("s");
        }
        return note(n);
    }
    int EmbeddedSetStringArray(int, int count, CPZStr **) override {
        return note(g_answers.count(count));
    }
};

// The Java-access service: handles are numbers shaped by the answers, whatever is asked. Queued
// texts are read and queued arrays kept as the service keeps them; a call consumes the queue and,
// as Java may, writes every element of each numeric array, so an array freed or shrunk while its
// call's arguments were read is caught.
class JavaAccessDouble : public Counted<IJavaDirectAccess> {
  public:
    int32_t CreateJavaVM(const char *options) override { return note(options != nullptr ? 0 : -1); }
    void DestroyJavaVM() override { note(0); }
    JdaHandle FindClass(const char *name) override { return handle(name); }
    JdaHandle GetObjectClass(JdaHandle) override { return handle(); }
    JdaHandle NewObject(JdaHandle, JdaHandle) override { return called(handle()); }
    JdaHandle GetStaticFieldID(JdaHandle, const char *n, const char *g) override {
        return handle(n, g);
    }
    JdaHandle GetFieldID(JdaHandle, const char *n, const char *g) override { return handle(n, g); }
    JdaHandle GetStaticMethodID(JdaHandle, const char *n, const char *g) override {
        return handle(n, g);
    }
    JdaHandle GetMethodID(JdaHandle, const char *n, const char *g) override { return handle(n, g); }
    bool GetStaticBooleanField(JdaHandle, JdaHandle) override { return note(g_answers.ok()); }
    int32_t GetStaticIntField(JdaHandle, JdaHandle) override { return note(g_answers.value()); }
    float GetStaticFloatField(JdaHandle, JdaHandle) override { return note(0) + 0.75f; }
    const char *GetStaticStringField(JdaHandle, JdaHandle) override { return text(); }
    JdaHandle GetStaticObjectField(JdaHandle, JdaHandle) override { return handle(); }
    void SetStaticBooleanField(JdaHandle, JdaHandle, bool) override { note(0); }
    void SetStaticIntField(JdaHandle, JdaHandle, int32_t) override { note(0); }
    void SetStaticFloatField(JdaHandle, JdaHandle, float) override { note(0); }
    void SetStaticStringField(JdaHandle, JdaHandle, const char *v) override { handle(v); }
    void SetStaticObjectField(JdaHandle, JdaHandle, JdaHandle) override { note(0); }
    bool GetBooleanField(JdaHandle, JdaHandle) override { return note(g_answers.ok()); }
    int32_t GetIntField(JdaHandle, JdaHandle) override { return note(g_answers.value()); }
    float GetFloatField(JdaHandle, JdaHandle) override { return note(0) + 0.25f; }
    const char *GetStringField(JdaHandle, JdaHandle) override { return text(); }
    JdaHandle GetObjectField(JdaHandle, JdaHandle) override { return handle(); }
    void SetBooleanField(JdaHandle, JdaHandle, bool) override { note(0); }
    void SetIntField(JdaHandle, JdaHandle, int32_t) override { note(0); }
    void SetFloatField(JdaHandle, JdaHandle, float) override { note(0); }
    void SetStringField(JdaHandle, JdaHandle, const char *v) override { handle(v); }
    void SetObjectField(JdaHandle, JdaHandle, JdaHandle) override { note(0); }
    void CallStaticVoidMethod(JdaHandle, JdaHandle) override { consume(); }
    bool CallStaticBooleanMethod(JdaHandle, JdaHandle) override { return called(g_answers.ok()); }
    int32_t CallStaticIntMethod(JdaHandle, JdaHandle) override { return called(g_answers.value()); }
    float CallStaticFloatMethod(JdaHandle, JdaHandle) override { return called(1.5f); }
    const char *CallStaticStringMethod(JdaHandle, JdaHandle) override { return called(text()); }
    JdaHandle CallStaticObjectMethod(JdaHandle, JdaHandle) override { return called(handle()); }
    void CallVoidMethod(JdaHandle, JdaHandle) override { consume(); }
    bool CallBooleanMethod(JdaHandle, JdaHandle) override { return called(g_answers.ok()); }
    int32_t CallIntMethod(JdaHandle, JdaHandle) override { return called(g_answers.value()); }
    float CallFloatMethod(JdaHandle, JdaHandle) override { return called(-2.0f); }
    const char *CallStringMethod(JdaHandle, JdaHandle) override { return called(text()); }
    JdaHandle CallObjectMethod(JdaHandle, JdaHandle) override { return called(handle()); }
    void DeleteGlobalRef(JdaHandle) override { note(0); }
    JdaHandle GetUserObject() override { return handle(); }
    void SetProjectPath(const char *path) override { handle(path); }
    void SetUserObject(jobject) override { note(0); }
    void DeleteAllGlobalRef() override { note(0); }
    void SetJNIEnv(JNIEnv *) override { note(0); }
    void SetCharCode(int) override { note(0); }
    void SetScriptArrayBooleanSize(int) override { note(0); }
    void SetScriptArrayFloatSize(int) override { note(0); }
    void AddIntParam(int) override { queued_.push_back({kVarInteger, 0, nullptr}); }
    void AddFloatParam(float) override { queued_.push_back({kVarFloat, 0, nullptr}); }
    void AddBoolParam(bool) override { queued_.push_back({kVarBoolean, 0, nullptr}); }
    void AddStringParam(const char *t) override {
        handle(t);
        queued_.push_back({kVarString, 0, nullptr});
    }
    void AddArrayParam(int elementType, int count, void *data) override {
        if (count < 0 || (count > 0 && data == nullptr)) abort();
        queued_.push_back({elementType, count, data});
    }

  private:
    struct Queued {
        int elementType;
        int count;
        void *data;  // the script's array, for an array argument
    };

    // A handle for a lookup of `name` and `sig`, which must be readable texts.
    JdaHandle handle(const char *name = "", const char *sig = "") {
        if (name == nullptr || sig == nullptr) abort();
        return note(g_answers.ok() ? static_cast<JdaHandle>(1 + strlen(name) + strlen(sig)) : 0);
    }
    // A call's result, once the call has consumed the queue.
    template <class T>
    T called(T result) {
        consume();
        return result;
    }
    const char *text() {
        note(0);
        return g_answers.ok() ? "from java" : nullptr;
    }
    void consume() {
        note(0);
        for (const Queued &q : queued_) {
            if (q.data == nullptr || q.elementType == kVarString) continue;
            auto *words = static_cast<int32_t *>(q.data);
            for (int k = 0; k < q.count; ++k) words[k] = k;
        }
        queued_.clear();
    }
    std::vector<Queued> queued_;
};

// ---- The handlers ----

struct Handler {
    Variant (*call)(CScript *);
};

template <Variant (*F)(CScript *)>
Variant plain(CScript *s) {
    return F(s);
}
template <Variant (*F)(CScript *, bool), bool B>
Variant flagged(CScript *s) {
    return F(s, B);
}

// Every host-bridge handler, in both of its forms where it has two. New handlers go at the end:
// the corpus files name their handler by position.
const Handler kHandlers[] = {
    {plain<OP_SocketFunc>},
    {plain<OP_SocketProc>},
    {plain<OP_HTTPFunc>},
    {plain<OP_HTTPProc>},
    {plain<OP_DownloadRequest>},
    {plain<OP_DownloadCancel>},
    {plain<OP_DownloadStatus>},
    {plain<OP_URLJumpRequest>},
    {plain<OP_MessageBox>},
    {plain<OP_FileUtilsAll>},
    {plain<OP_SetCursorNum>},
    {plain<OP_JoyStickProc>},
    {plain<OP_JoyStickFunc>},
    {plain<OP_JoyGetNumDevs>},
    {plain<OP_WIN32APIEnumWindow>},
    {plain<OP_DisplayInfoFunc>},
    {flagged<OP_DLLUtils, true>},
    {flagged<OP_DLLUtils, false>},
    {flagged<OP_SetDXTransform, true>},
    {flagged<OP_SetDXTransform, false>},
    {flagged<OP_OpenDialog, true>},
    {flagged<OP_OpenDialog, false>},
    {flagged<OP_Embedded, true>},
    {flagged<OP_Embedded, false>},
    {flagged<OP_EmbeddedExt, true>},
    {flagged<OP_EmbeddedExt, false>},
    {plain<BmpTexLoadFromMemory>},
    {plain<OP_JavaDirectAccessFunc>},
    {plain<OP_JavaDirectAccessProc>},
};
constexpr size_t kHandlerCount = sizeof kHandlers / sizeof kHandlers[0];

// The globals the operands' address words name: 0 to 6 exist, anything else is outside.
std::vector<uint8_t> globalsImage() {
    ScriptAssembler a;
    a.global("i", kSvInteger, ScriptConst::of(7));
    a.global("f", kSvNumber, ScriptConst::num(1.25));
    a.global("s", kSvString, ScriptConst::str("text"));
    a.globalArray("ia", kSvInteger, 3,
                  {ScriptConst::of(1), ScriptConst::of(2), ScriptConst::of(3), ScriptConst::of(4)});
    a.globalArray("fa", kSvNumber, 3);
    a.globalArray("sa", kSvString, 2,
                  {ScriptConst::str("a"), ScriptConst::str("b"), ScriptConst::str("c")});
    a.global("b", kSvBoolean, ScriptConst::of(1));
    const int entry = a.newLabel();
    a.body(entry);
    a.endBody();
    return a.build();
}

// The scratch folder and the Java double, made once and removed when the process exits.
struct World {
    std::string dir = tavi::test::scratchDir("hostops");
    JavaDouble java;
    World() {
        if (dir.empty()) abort();
        g_sandbox = dir + "/";
    }
    ~World() {
        g_fenced = false;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Runs the handler over `operands` on a freshly loaded machine; the code position it ends at.
int32_t runOnce(const std::vector<uint8_t> &image, const Handler &h, const uint8_t *operands,
                size_t size, bool services) {
    LoadedMachine m(emptyContent(), image);
    if (!m.ready()) abort();
    snprintf(m.player.projectDirectory, sizeof m.player.projectDirectory, "%s", g_sandbox.c_str());
    CScript *s = m.script;
    SocketDouble socket;
    InetDouble inet;
    JavaAccessDouble jda;
    IRJSocketScript *own = s->socketScript;
    IJavaDirectAccess *ownJava = s->javaAccess;
    s->socketScript = services ? &socket : nullptr;
    s->inet = services ? &inet : nullptr;
    s->javaAccess = services ? &jda : nullptr;
    CPZAndrFunc *java = m.instance.callbacks;
    if (!services) m.instance.callbacks = nullptr;

    // The operands in a buffer of their own size: a read past its end is an overflow.
    std::unique_ptr<uint8_t[]> code(new uint8_t[size > 0 ? size : 1]);
    if (size > 0) memcpy(code.get(), operands, size);
    uint8_t *const savedCode = s->code;
    const uint32_t savedSize = s->codeSize;
    s->code = code.get();
    s->codeSize = static_cast<uint32_t>(size);
    s->codePos = 0;
    s->statementsLeft = s->statementBudget;
    g_fenced = true;
    h.call(s);
    g_fenced = false;
    const int32_t end = s->codePos;
    if (end < 0 || static_cast<uint32_t>(end) > size) abort();
    s->code = savedCode;
    s->codeSize = savedSize;
    s->codePos = 0;

    s->socketScript = own;
    s->inet = nullptr;
    s->javaAccess = ownJava;
    m.instance.callbacks = java;
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static World world;
    static const std::vector<uint8_t> image = globalsImage();
    const Handler &h = kHandlers[data[0] % kHandlerCount];
    g_answers.bits = data[1];
    g_calls = 0;
    const int32_t with = runOnce(image, h, data + 2, size - 2, true);
    const int32_t without = runOnce(image, h, data + 2, size - 2, false);
    if (with != without) {
        fprintf(stderr, "handler %u read %d bytes with its services and %d without\n", data[0],
                with, without);
        abort();
    }
    return 0;
}
