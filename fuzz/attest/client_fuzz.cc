// Fuzzing of the attestation client against a secure side that answers every command with
// fuzzed reply words, reply data and ION contents: whatever comes back, the client copies only
// into the caller's buffers, returns, and leaves no instance or ION buffer behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "attest/tz/tz_attest.h"
#include "platform/qseecom/qsee_control.h"
#include "tests/attest/attest_keys.h"

namespace {

// Input: operation, then 64 reply bytes, then what goes into the ION buffer.
constexpr size_t kReply = 64;

void writeFile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/attest-fuzz.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) abort();
    std::string ion = templ + "/ion";
    writeFile(ion, "");
    EVP_PKEY *key = EVP_RSA_gen(2048);
    writeFile(templ + "/attest_key.pem", tavi::test::attest::pemOf(key, true));
    writeFile(templ + "/attest_pub.pem", tavi::test::attest::pemOf(key, false));
    EVP_PKEY_free(key);
    writeFile(templ + "/device.key", std::string(32, '\x42'));
    setenv("TAVI_QSEE_STORE", templ.c_str(), 1);
    setenv("TAVI_ION_DEVICE", ion.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 + kReply) return 0;
    uint8_t op = data[0];
    std::vector<uint8_t> reply(data + 1, data + 1 + kReply);
    std::vector<uint8_t> ionBytes(data + 1 + kReply, data + size);
    tavi::qsee::reset();
    tavi::qsee::setReplyHook([&](uint32_t, std::span<uint8_t> r, std::span<uint8_t> ion) {
        memcpy(r.data(), reply.data(), ion.empty() ? 8 : r.size());
        size_t n = std::min(ion.size(), ionBytes.size());
        if (n != 0) memcpy(ion.data(), ionBytes.data(), n);
    });

    uint8_t value[20] = {1, 2, 3};
    uint8_t sig[256], info[48], digest[20];
    std::vector<uint8_t> key(ionBytes.size() % 700);
    switch (op % 6) {
        case 0:
            TPM_Extend(value, op % 24);
            break;
        case 1:
            TPM_writePCR(value, op % 24);
            break;
        case 2:
            TPM_readPCR(value, op % 24);
            break;
        case 3:
            TPM_Quote(value, op % 24, sig, info);
            break;
        case 4:
            mirrorlink_verify_keys();
            break;
        default:
            encrypt_keys(key.data(), static_cast<uint32_t>(key.size()), digest);
            break;
    }
    if (tavi::qsee::liveInstances() != 0 || tavi::qsee::liveIonBuffers() != 0 ||
        tavi::qsee::dirtyIonFrees() != 0) {
        abort();
    }
    tavi::qsee::setReplyHook(nullptr);
    return 0;
}
