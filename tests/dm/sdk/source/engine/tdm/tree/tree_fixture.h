// Shared pieces of the management-tree tests: an engine without thread holding a tree context and
// its mutex, trees read from and written to memory, and the test cipher (AES-128-CBC with PKCS#7
// padding) for the tree-file hooks.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm/sdk/source/engine/core/qxa_api.h"
#include "dm/sdk/source/engine/core/qxa_tree.h"
#include "dm/sdk/source/engine/tdm/tman/tman.h"
#include "dm/sdk/source/engine/tdm/tree/tree.h"
#include "tests/dm/support/engine_codes.h"
#include "tests/dm/support/protocol_contexts.h"

namespace tavi::test::tree {

using namespace tavi::test::dm::codes;

// A byte source for the tree-file reader; chunk bounds how much one read hands out.
struct MemorySource {
    std::string bytes;
    size_t position = 0;
    size_t chunk = 256;
    static uint16_t read(void *storage, void *buffer, uint32_t size, uint32_t *count) {
        auto *s = static_cast<MemorySource *>(storage);
        size_t n = std::min<size_t>({size, s->chunk, s->bytes.size() - s->position});
        std::memcpy(buffer, s->bytes.data() + s->position, n);
        s->position += n;
        *count = static_cast<uint32_t>(n);
        return 0;
    }
};

// A byte sink for the tree-file writer; failAt makes the n-th write fail with 0x6010.
struct MemorySink {
    std::string bytes;
    std::vector<std::string> pieces;
    int failAt = -1;
    static uint16_t write(void *storage, const void *data, uint32_t length) {
        auto *s = static_cast<MemorySink *>(storage);
        if (s->failAt >= 0 && static_cast<int>(s->pieces.size()) == s->failAt)
            return kQxaStorageWrite;
        s->pieces.emplace_back(static_cast<const char *>(data), length);
        s->bytes.append(static_cast<const char *>(data), length);
        return 0;
    }
};

inline uint16_t readText(const std::string &text, size_t chunk = 256) {
    MemorySource source{text, 0, chunk};
    return TREE_readXml(MemorySource::read, &source);
}

inline std::string writeText() {
    MemorySink sink;
    EXPECT_EQ(0, TREE_writeXml(MemorySink::write, &sink));
    return sink.bytes;
}

// The value of a leaf as text ("" when empty or missing).
inline std::string stringValue(const char *uri) {
    uint16_t result = 0;
    char *v = QXA_Tree_getStringValueDup(uri, &result);
    std::string s = v != nullptr ? std::string(v) : std::string();
    QXA_PL_free(v);
    return s;
}

// An engine (no thread) with a tree context and mutex, as the protocol engine would make them.
class TreeEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, QXA_create(nullptr));
        tavi::test::dm::dropProtocolContexts();  // this test makes its own
        ASSERT_EQ(0, TREE_Context_create());
        ASSERT_EQ(0, TREE_Mutex_create());
    }
    void TearDown() override {
        EXPECT_EQ(1, TREE_checkInvariants());
        TREE_Mutex_destroy();
        TREE_Context_destroy();
        QXA_destroy();
    }
    // Loads a tree from text; the root allows everything.
    void load(const std::string &text) {
        TREE_term();
        ASSERT_EQ(0, readText(text)) << text;
    }
    static std::string value(const char *uri) { return stringValue(uri); }
};

// AES-128-CBC with PKCS#7 padding, finalised on the chunk marked last. One context per direction
// and file; the key and IV are fixed test values.
struct CbcCipher {
    EVP_CIPHER_CTX *ctx = nullptr;
    bool encrypting = true;
    bool finished = false;
    int lastCalls = 0;
    unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char iv[16] = {0};

    void reset(bool encrypt) {
        if (ctx != nullptr) EVP_CIPHER_CTX_free(ctx);
        ctx = EVP_CIPHER_CTX_new();
        encrypting = encrypt;
        finished = false;
        if (encrypt) {
            EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
        } else {
            EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
        }
    }
    ~CbcCipher() {
        if (ctx != nullptr) EVP_CIPHER_CTX_free(ctx);
    }
    static uint16_t run(void *context, const uint8_t *input, uint32_t length, uint8_t *output,
                        uint32_t *outputLength, int32_t last, bool encrypt) {
        auto *c = static_cast<CbcCipher *>(context);
        if (c->ctx == nullptr || c->encrypting != encrypt) c->reset(encrypt);
        if (c->finished) {
            *outputLength = 0;
            return length == 0 ? 0 : 0x10;
        }
        int produced = 0;
        int tail = 0;
        const int ok =
            encrypt ? EVP_EncryptUpdate(c->ctx, output, &produced, input, static_cast<int>(length))
                    : EVP_DecryptUpdate(c->ctx, output, &produced, input, static_cast<int>(length));
        if (ok != 1) return kQxaFailure;
        if (last) {
            ++c->lastCalls;
            const int fin = encrypt ? EVP_EncryptFinal_ex(c->ctx, output + produced, &tail)
                                    : EVP_DecryptFinal_ex(c->ctx, output + produced, &tail);
            if (fin != 1) return kQxaFailure;
            c->finished = true;
        }
        *outputLength = static_cast<uint32_t>(produced + tail);
        return 0;
    }
    static uint16_t encrypt(void *context, const uint8_t *input, uint32_t length, uint8_t *output,
                            uint32_t *outputLength, int32_t last) {
        return run(context, input, length, output, outputLength, last, true);
    }
    static uint16_t decrypt(void *context, const uint8_t *input, uint32_t length, uint8_t *output,
                            uint32_t *outputLength, int32_t last) {
        return run(context, input, length, output, outputLength, last, false);
    }
};

}  // namespace tavi::test::tree
