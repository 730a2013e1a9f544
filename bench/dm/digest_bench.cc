// Digest and Base64 throughput of the engine against OpenSSL, measured in the same run.
//
// Every case runs twice, once on the engine's code ("ours") and once on OpenSSL's ("openssl"),
// over 64 MiB (bulk throughput) and 1 KiB (per-call overhead: a DM message or a notification).
// After the usual table the program prints, per case, the ratio of our time to OpenSSL's
// (below 1 means faster than OpenSSL).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <unistd.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/tdm/lib/sha1/sha1.h"
#include "dm/sdk/source/engine/tdm/tdm_base64.h"
#include "dm/sdk/source/pkg/util/md5.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

// The shared input is exactly this long, so a case asking for more would read past its end. At
// 67108864 bytes, both the byte count and its 89478488 characters of Base64 fit the uint32_t and
// int casts used below.
constexpr size_t kLarge = 64u << 20;
constexpr size_t kSmall = 1024;

// Built on the first call and kept for the rest of the run, so each case reads the same bytes. The
// seed is fixed, which makes the data the same from run to run as well.
const std::vector<uint8_t> &input() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(kLarge);
        uint32_t x = 0x12345678u;
        for (auto &b : v) {
            x = x * 1103515245u + 12345u;
            // Takes the top byte because the low bits of a generator modulo 2^32 repeat after very
            // short periods.
            b = static_cast<uint8_t>(x >> 24);
        }
        return v;
    }();
    return bytes;
}

// The Base64 text of the input, for the decoders.
const std::string &base64Input() {
    static const std::string text = [] {
        const auto &in = input();
        // Four characters for each started group of three bytes, plus one for the NUL that
        // EVP_EncodeBlock appends. The returned count leaves that NUL out, so the resize below
        // trims it off.
        std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), in.data(),
                                      static_cast<int>(in.size()));
        out.resize(static_cast<size_t>(n));
        return out;
    }();
    return text;
}

size_t size(const benchmark::State &state) { return static_cast<size_t>(state.range(0)); }

// Turns the iteration count into a bytes-per-second figure. The decoders pass the decoded size,
// not the text length, so their rates count binary bytes just as the encoders' do.
void finish(benchmark::State &state, size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerIteration));
}

// ---- MD5 -------------------------------------------------------------------------------------

void BM_MD5_ours(benchmark::State &state) {
    const size_t n = size(state);
    uint8_t digest[16];
    for (auto _ : state) {
        // The context is set up anew in each iteration, so the 1 KiB case pays for init and final
        // on every message.
        QXA_UTL_MD5 ctx;
        QXA_UTL_MD5_init(&ctx);
        QXA_UTL_MD5_update(&ctx, input().data(), static_cast<uint32_t>(n));
        QXA_UTL_MD5_final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    finish(state, n);
}

// Shared by the MD5 and SHA-1 peers. One context is allocated outside the timed loop and
// EVP_DigestInit_ex resets it for each message, so its allocation is not timed, matching the stack
// context on our side.
void evpDigest(benchmark::State &state, const EVP_MD *md) {
    const size_t n = size(state);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, input().data(), n);
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    finish(state, n);
}

void BM_MD5_openssl(benchmark::State &state) { evpDigest(state, EVP_md5()); }

// ---- SHA-1 -----------------------------------------------------------------------------------

void BM_SHA1_ours(benchmark::State &state) {
    const size_t n = size(state);
    uint8_t digest[20];
    for (auto _ : state) {
        SHAContext ctx;
        SHAInit(&ctx);
        SHAUpdate(&ctx, input().data(), static_cast<uint32_t>(n));
        SHAFinal(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    finish(state, n);
}

void BM_SHA1_openssl(benchmark::State &state) { evpDigest(state, EVP_sha1()); }

// ---- HMAC-SHA-1 ------------------------------------------------------------------------------

const uint8_t kKey[] = "provisioning-shared-secret-of-some-length";

void BM_HMAC_SHA1_ours(benchmark::State &state) {
    const size_t n = size(state);
    uint8_t mac[20];
    for (auto _ : state) {
        // The key length leaves out the string's terminating NUL. The OpenSSL case must pass the
        // same length, or the two would not authenticate with the same key.
        HMAC_SHA(kKey, sizeof kKey - 1, input().data(), static_cast<uint32_t>(n), mac);
        benchmark::DoNotOptimize(mac);
    }
    finish(state, n);
}

void BM_HMAC_SHA1_openssl(benchmark::State &state) {
    const size_t n = size(state);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_sha1(), kKey, sizeof kKey - 1, input().data(), n, mac, &length);
        benchmark::DoNotOptimize(mac);
    }
    finish(state, n);
}

// ---- Base64 ----------------------------------------------------------------------------------

void BM_B64Encode_ours(benchmark::State &state) {
    const size_t n = size(state);
    for (auto _ : state) {
        char *text = nullptr;
        uint32_t length = 0;
        TDM_b64Encode(input().data(), static_cast<uint32_t>(n), &text, &length);
        benchmark::DoNotOptimize(text);
        // The encoder hands back a buffer that the caller releases, so the allocation and the
        // release are both part of the measured time.
        QXA_PL_free(text);
    }
    finish(state, n);
}

void BM_B64Encode_openssl(benchmark::State &state) {
    // Same work as ours: a fresh output buffer per call.
    const size_t n = size(state);
    for (auto _ : state) {
        // For 1024 bytes this is 4 * 342 + 1 = 1369: 1368 characters and the NUL.
        auto *text = static_cast<unsigned char *>(malloc(4 * ((n + 2) / 3) + 1));
        EVP_EncodeBlock(text, input().data(), static_cast<int>(n));
        benchmark::DoNotOptimize(text);
        free(text);
    }
    finish(state, n);
}

// Decoding runs over the Base64 text of the first n input bytes (n a multiple of 3).
size_t decodeTextLength(size_t n) { return n / 3 * 4; }

void BM_B64Decode_ours(benchmark::State &state) {
    // Rounds down to whole groups of three so that the text is cut between groups and holds no
    // padding: 1024 becomes 1023 bytes, read from the first 1364 characters. The large case
    // likewise stops one group short of the padded end.
    const size_t n = size(state) / 3 * 3;
    const std::string &text = base64Input();
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        uint32_t length = 0;
        TDM_b64Decode(text.data(), static_cast<uint32_t>(decodeTextLength(n)), out.data(), &length,
                      static_cast<uint32_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, n);
}

void BM_B64Decode_openssl(benchmark::State &state) {
    const size_t n = size(state) / 3 * 3;
    const std::string &text = base64Input();
    // EVP_DecodeBlock takes no output capacity and writes three bytes for every four characters,
    // so the buffer must hold at least n; the three extra bytes are slack.
    std::vector<uint8_t> out(n + 3);
    for (auto _ : state) {
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                        static_cast<int>(decodeTextLength(n)));
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, n);
}

// Both sides of a pair need the same sizes and unit: the size becomes part of the run's name, by
// which the reporter pairs them, and the ratio divides the times as they stand.
#define DIGEST_CASE(fn) BENCHMARK(fn)->Arg(kLarge)->Arg(kSmall)->Unit(benchmark::kMicrosecond)
DIGEST_CASE(BM_MD5_ours);
DIGEST_CASE(BM_MD5_openssl);
DIGEST_CASE(BM_SHA1_ours);
DIGEST_CASE(BM_SHA1_openssl);
DIGEST_CASE(BM_HMAC_SHA1_ours);
DIGEST_CASE(BM_HMAC_SHA1_openssl);
DIGEST_CASE(BM_B64Encode_ours);
DIGEST_CASE(BM_B64Encode_openssl);
DIGEST_CASE(BM_B64Decode_ours);
DIGEST_CASE(BM_B64Decode_openssl);

// Console output as usual, plus a table of our time over OpenSSL's per case and size.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colour only on a terminal, so that logs of the run stay readable.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Skips aggregate rows such as means, and runs that never iterated and so have no time
            // to compare. With repetitions, the last one stored under a name wins.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nours / openssl (time ratio, < 1 is faster than OpenSSL)\n");
        for (const auto &[name, ours] : times_) {
            // Finds the peer by name: "BM_SHA1_ours/1024" looks up "BM_SHA1_openssl/1024" and is
            // printed as "SHA1_ours/1024". The 5 below is the length of "_ours". A case whose peer
            // was filtered out gets no row.
            const size_t at = name.find("_ours");
            if (at == std::string::npos) continue;
            std::string peer = name;
            peer.replace(at, 5, "_openssl");
            const auto it = times_.find(peer);
            if (it == times_.end() || it->second <= 0) continue;
            std::printf("  %-32s %8.3f\n", name.substr(3).c_str(), ours / it->second);
        }
        std::fflush(stdout);
    }

  private:
    // Time per iteration, keyed by the full run name including the size.
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Builds both inputs before any case runs; otherwise the first case to touch them would have
    // their generation counted in its time.
    input();
    base64Input();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
