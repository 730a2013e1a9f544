// Test entries of the attestation library: main() quotes PCR 10 over fixed test data and, given a
// file, runs the key save on the file's bytes through encrypt_keys_test() and prints the result.
#include <cstdio>
#include <vector>

#include "attest/tz/tz_attest.h"

// Drives the quote and the key save by hand and reports on standard output. The two steps share no
// state: the quote's result is only printed, so a failed quote does not stop the key save.
#define TZ_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMainPcr = 10;
constexpr uint8_t kTestData[kTzPcrSize] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                                           0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
                                           0xEE, 0xFF, 0x01, 0x23, 0x45, 0x67};
constexpr size_t kBytesPerLine = 16;

// Bytes below 16 get an explicit leading zero, so 10 prints as 0x0a and 16 as 0x10. A 20-byte
// digest fills one line and leaves four values on an unterminated second one.
void printBytes(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        printf(bytes[i] < 16 ? "0x0%x," : "0x%2x,", bytes[i]);
        if (i % kBytesPerLine == kBytesPerLine - 1) printf("\n");
    }
}

}  // namespace

TZ_API int encrypt_keys_test(const char *path) {
    if (path == nullptr) {
        printf("filename is NULL");
        return ATTEST_FAILED;
    }
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        printf("file open error (%s) \n", path);
        return ATTEST_FAILED;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    printf("%s: file size is %d bytes\n", __func__, static_cast<int>(bytes.size()));
    uint8_t digest[kTzPcrSize] = {};
    // The encryption works in place, so from here the vector holds the result, not the file's
    // bytes. On failure the digest is zeros and still gets printed.
    int size = encrypt_keys(bytes.data(), static_cast<uint32_t>(bytes.size()), digest);
    printf("\nresult size = %d\n", size);
    if (size > 0) printBytes(bytes.data(), static_cast<size_t>(size));
    printf("\n[output Hash]");
    printBytes(digest, sizeof digest);
    // A positive size becomes 0, while negative failure codes pass through unchanged.
    return size < 0 ? size : 0;
}

TZ_API int main(int argc, char **argv) {
    uint8_t signature[kTzSignatureSize] = {};
    uint8_t info[kTzQuoteInfoSize] = {};
    int rc = TPM_Quote(kTestData, kMainPcr, signature, info);
    printf("TPM_Quote result = %d\n", rc);
    if (argc > 1) {
        encrypt_keys_test(argv[1]);
        return 0;
    }
    printf("usage kve_tz_attest <filename>");
    return -1;
}
