// OpenSSL's MD5 and Base64 for the lock-and-wipe release's tests, as the independent side of the
// digest checks.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string>

namespace tavi::test::law {

class Crypto {
  public:
    static const Crypto &instance() {
        static const Crypto c;
        return c;
    }
    // Base64 (standard alphabet, padded) of the 16-byte MD5 of the bytes.
    std::string b64md5(const std::string &bytes) const {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
        return b64(std::string(reinterpret_cast<char *>(digest), length));
    }
    // Base64 of any bytes.
    std::string b64(const std::string &bytes) const {
        std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()),
                                      reinterpret_cast<const unsigned char *>(bytes.data()),
                                      static_cast<int>(bytes.size()));
        text.resize(static_cast<size_t>(n));
        return text;
    }
    // The first intermediate of the MD5 and HMAC credentials: B64(MD5(user ":" password)).
    std::string credentialHash(const std::string &user, const std::string &password) const {
        return b64md5(user + ":" + password);
    }
    // B64(MD5(B64(MD5(user ":" password)) ":" nonce ":" B64(MD5(body)))).
    std::string hmac(const std::string &user, const std::string &password, const std::string &nonce,
                     const std::string &body) const {
        return b64md5(credentialHash(user, password) + ":" + nonce + ":" + b64md5(body));
    }
};

}  // namespace tavi::test::law
