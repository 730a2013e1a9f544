// Shared fixture of the attestation tests: a scratch secure-application store (an RSA-2048 key
// pair made with OpenSSL, a device key), a scratch ION device node and index folder, all
// pointed to through the settings, and the OpenSSL checks the tests make of what comes back.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/qseecom/qsee_control.h"
#include "tests/attest/attest_keys.h"
#include "tests/support/file_util.h"

namespace tavi::test::attest {

using Bytes = std::vector<uint8_t>;

// One key pair per test program: making RSA keys is slow under the sanitizers.
struct KeyPair {
    std::string privatePem;
    std::string publicPem;
};
inline const KeyPair &keyPair(int which = 0) {
    static KeyPair pairs[2];
    KeyPair &p = pairs[which];
    if (p.privatePem.empty()) {
        EVP_PKEY *key = EVP_RSA_gen(2048);
        p.privatePem = pemOf(key, true);
        p.publicPem = pemOf(key, false);
        EVP_PKEY_free(key);
    }
    return p;
}

inline const Bytes &deviceKey() {
    static const Bytes key = [] {
        Bytes k(32);
        for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(0xA0 + 7 * i);
        return k;
    }();
    return key;
}

// Scratch folders for the store, the ION node and the index folder, set in the environment.
class Scratch {
  public:
    Scratch() {
        root_ = scratchDir("attest");
        store_ = root_ + "/store";
        mkdir(store_.c_str(), 0700);
        ion_ = root_ + "/ion";
        put(ion_.c_str(), "");
        index_ = root_ + "/mirrorlink";
        setenv("TAVI_QSEE_STORE", store_.c_str(), 1);
        setenv("TAVI_ION_DEVICE", ion_.c_str(), 1);
        setenv("TAVI_ATTEST_DIR", index_.c_str(), 1);
        putKeys(keyPair(0).privatePem, keyPair(0).publicPem);
        put((store_ + "/device.key").c_str(), std::string(deviceKey().begin(), deviceKey().end()));
        tavi::qsee::reset();
    }
    void putKeys(const std::string &privatePem, const std::string &publicPem) {
        put((store_ + "/attest_key.pem").c_str(), privatePem);
        put((store_ + "/attest_pub.pem").c_str(), publicPem);
    }
    const std::string &root() const { return root_; }
    const std::string &store() const { return store_; }
    const std::string &ion() const { return ion_; }
    const std::string &index() const { return index_; }

  private:
    std::string root_, store_, ion_, index_;
};

inline Bytes sha1(const Bytes &data) {
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

inline Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 48-byte quote information of one PCR as a TPM 1.2 quote has it.
inline Bytes expectedQuoteInfo(int pcr, const Bytes &value, const Bytes &nonce) {
    Bytes composite = {0, 3, 0, 0, 0, 0, 0, 0, 20};
    composite[2 + pcr / 8] = static_cast<uint8_t>(1u << (pcr % 8));
    composite = concat(composite, value);
    Bytes info = {1, 1, 0, 0, 'Q', 'U', 'O', 'T'};
    return concat(concat(info, sha1(composite)), nonce);
}

inline bool verifySignature(const std::string &publicPem, const Bytes &data, const Bytes &sig) {
    BIO *bio = BIO_new_mem_buf(publicPem.data(), static_cast<int>(publicPem.size()));
    EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = key != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Undoes the application's key save: AES-256-CTR under the device key from the digest's first
// 16 bytes.
inline Bytes decryptSaved(const Bytes &cipher, const Bytes &digest) {
    Bytes plain(cipher.size());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, deviceKey().data(), digest.data());
    if (!cipher.empty()) {
        EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), static_cast<int>(cipher.size()));
    }
    EVP_CIPHER_CTX_free(ctx);
    return plain;
}

inline int openDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++n;
    }
    return n;
}

}  // namespace tavi::test::attest
