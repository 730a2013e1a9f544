// A 20 MB download through the content player's download service against curl, in the same run:
// a real VM hosts the Java fixture class in transfer mode, whose thread fetches the body from a
// loopback HTTP server with java.net.HttpURLConnection into the request's temporary file and
// reports progress through the engine's natives; the blocking fetch polls until the file is there.
// curl then fetches the same body from the same server into a file. The ratio is ours / curl's.
#include <benchmark/benchmark.h>
#include <jni.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/compare.h"
#include "bench/support/java_vm.h"
#include "content/base/pze_instance.h"
#include "content/bridge/pz_andr_func_impl.h"
#include "content/net/rj_http_client.h"
#include "content/net/rj_inet_download.h"
#include "tests/content/net/http_natives.h"
#include "tests/support/http_server.h"

namespace {

constexpr size_t kBodySize = 20u * 1000 * 1000;
constexpr char kFixture[] = "com/pix_lattice/android_jni/pz/PrismEngineJniLib";

// The VM, the fixture object in transfer mode and an instance whose callback object calls it.
struct Java {
    JavaVM *vm = nullptr;
    JNIEnv *env = nullptr;
    jobject host = nullptr;
    PZE_INSTANCE instance{};
    std::unique_ptr<CPZAndrFunc> callbacks;
    std::string dir;
};

Java *startJava() {
    static Java *java = [] {
        auto *j = new Java();
        j->env = tavi::bench::createJavaVm(&j->vm, PRISM_FIXTURE_JAR);
        if (j->env == nullptr) return static_cast<Java *>(nullptr);
        JNIEnv *e = j->env;
        jclass cls = e->FindClass(kFixture);
        if (cls == nullptr) return static_cast<Java *>(nullptr);
        if (!tavi::test::content::bindHttpNatives(e, cls)) return static_cast<Java *>(nullptr);
        j->host = e->NewGlobalRef(e->NewObject(cls, e->GetMethodID(cls, "<init>", "()V")));
        e->SetBooleanField(j->host, e->GetFieldID(cls, "transferMode", "Z"), JNI_TRUE);
        char templ[] = "/tmp/prism_download_benchXXXXXX";
        if (mkdtemp(templ) == nullptr) return static_cast<Java *>(nullptr);
        j->dir = templ;
        snprintf(j->instance.tempDir, sizeof j->instance.tempDir, "%s/", templ);
        j->instance.env = e;
        j->callbacks.reset(CreateCPZAndrFunc(j->host, &j->instance));
        j->instance.callbacks = j->callbacks.get();
        SetThreadGlobals(&j->instance);
        return e->ExceptionCheck() ? static_cast<Java *>(nullptr) : j;
    }();
    return java;
}

size_t fileSize(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void BM_Download20MB(benchmark::State &state) {
    Java *java = startJava();
    if (java == nullptr) {
        state.SkipWithError("the Java VM or the fixture class could not be started");
        return;
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodySize) +
                        "\r\nConnection: close\r\n\r\n";
    reply.resize(reply.size() + kBodySize, 'd');
    tavi::test::HttpServer server(reply);
    const std::string url = server.url("/body.bin");
    const std::string curlTarget = java->dir + "/curl.bin";
    const std::string curl = "curl -s -o " + curlTarget + " " + url;
    size_t ours = 0, theirs = 0;
    bool failed = false;
    tavi::bench::compareWithPeerMedian(
        state, "curl",
        [&] {
            // A fresh URL service per download, so its temporary file goes with it.
            auto *service = new CRJInetCommon();
            service->SetAppContext(&java->instance);
            auto *downloads = new CRJInetDownload(service);
            char *name = nullptr;
            failed |= downloads->GetDownloadFile(url.c_str(), &name, nullptr) != 0;
            ours = name != nullptr ? fileSize(name) : 0;
            downloads->FreeStr(name);
            downloads->Release();
            service->Release();
        },
        [&] {
            failed |= std::system(curl.c_str()) != 0;
            theirs = fileSize(curlTarget);
            unlink(curlTarget.c_str());
        });
    if (failed || ours != kBodySize || theirs != kBodySize) {
        state.SkipWithError("a download came out short");
        return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodySize));
}
BENCHMARK(BM_Download20MB)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

}  // namespace
