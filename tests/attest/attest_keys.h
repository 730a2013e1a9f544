// RSA keys as PEM text for the attestation tests and fuzz targets, which store them where the
// secure-environment stand-in reads its key pair.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace tavi::test::attest {

inline std::string pemOf(EVP_PKEY *key, bool isPrivate) {
    BIO *bio = BIO_new(BIO_s_mem());
    if (isPrivate) {
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_bio_PUBKEY(bio, key);
    }
    char *data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace tavi::test::attest
