// Fuzzing of the URL service's texts: decoding any text, decoding what encoding made (which must
// give the text back and hold only URL characters and escapes), and file URLs as file names; and
// of the request bodies: fields and files cut from the input, encoded as pairs or as multipart,
// whose size must be the bytes written and whose parts never hold a line that starts a delimiter;
// and the boundary search against a plain model.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "content/net/rj_http_client_base.h"
#include "content/net/rj_inet_common.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

std::string text(const CPZStr &s) { return s.get_safe_buf() != nullptr ? s.get_safe_buf() : ""; }

// A request whose files to send are pieces of the input, named by their index; no transfer.
class FuzzClient : public CRJHttpClientBase {
  public:
    FuzzClient(CRJInetCommon *service, const std::vector<std::string> &pieces)
        : CRJHttpClientBase(service), pieces_(pieces) {}
    int CreateConnection() override { return 0; }
    void DeleteConnection() override {}
    int GetFileSize(const char *path) override {
        size_t i = strtoul(path, nullptr, 10);
        return i < pieces_.size() ? static_cast<int>(pieces_[i].size()) : -1;
    }
    int ReadFileToMem(const char *path, char *to, unsigned size) override {
        size_t i = strtoul(path, nullptr, 10);
        if (i >= pieces_.size()) return 0;
        size_t n = pieces_[i].size() < size ? pieces_[i].size() : size;
        memcpy(to, pieces_[i].data(), n);
        return static_cast<int>(n);
    }
    char *GetCookie(const char *) override { return nullptr; }
    int SetCookie(const char *, const char *, int) override { return 0; }

  private:
    const std::vector<std::string> &pieces_;
};

uint32_t g_random = 1;
uint32_t nextRandom() {
    g_random ^= g_random << 13;
    g_random ^= g_random >> 17;
    g_random ^= g_random << 5;
    return g_random;
}

// Line starts in bytes[0 .. n-1] followed by "--" and the boundary, counted plainly.
int delimiterLines(const std::string &b, std::string_view bytes) {
    const std::string d = "--" + b;
    int count = 0;
    for (size_t i = 0; i + d.size() <= bytes.size(); ++i) {
        bool lineStart =
            i == 0 || bytes[i - 1] == '\r' || bytes[i - 1] == '\n' || bytes[i - 1] == '\0';
        if (lineStart && bytes.compare(i, d.size(), d) == 0) ++count;
    }
    return count;
}

void fuzzBodies(const uint8_t *data, size_t size) {
    if (size < 2) return;
    // The first byte picks the encoding and how many pieces are files; the rest is cut at zero
    // bytes into names, values and file contents.
    const int encoding = data[0] % 3;
    const size_t files = (data[0] >> 2) % 4;
    std::vector<std::string> pieces;
    std::string current;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            pieces.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    pieces.push_back(current);

    // The boundary search against the model, with the first piece as the boundary.
    const std::string raw(reinterpret_cast<const char *>(data), size);
    check(CRJHttpClientBase::FindBoundary(CPZStr(pieces[0].c_str()), raw.data(),
                                          static_cast<int>(raw.size())) ==
          (delimiterLines(pieces[0], raw) > 0 ? 1 : 0));

    CRJInetCommon service;
    auto *client = new FuzzClient(&service, pieces);
    g_random = 0x9E3779B9u ^ static_cast<uint32_t>(size);
    client->SetRandomSource(&nextRandom);
    client->set_m_Encoding(static_cast<RJHttpEncodingType>(encoding));
    size_t fields = 0;
    size_t fileParts = 0;
    for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
        if (fileParts < files) {
            client->AddSendFile(pieces[i].c_str(), std::to_string(i + 1).c_str());
            ++fileParts;
        } else {
            client->AddSendData(pieces[i].c_str(), pieces[i + 1].c_str());
            ++fields;
        }
    }
    client->EncodeSendData();
    const char *body = client->Body();
    const int n = client->BodySize();
    check(n >= 0);
    if (body == nullptr) {
        check(n == 0);
    } else {
        check(body[n] == '\0');
        const std::string_view all(body, static_cast<size_t>(n));
        if (encoding == RJHttpEncodingMultipart) {
            const std::string b = text(client->Boundary());
            check(b.size() == kRjMultipartBoundaryLength);
            const std::string closing = "--" + b + "--\r\n";
            check(all.size() >= closing.size() &&
                  all.compare(all.size() - closing.size(), closing.size(), closing) == 0);
            // One delimiter line per part and the closing one: no part holds another. Repeated
            // names keep one part each.
            check(delimiterLines(b, all) <= static_cast<int>(fields + fileParts) + 1);
            check(delimiterLines(b, all) >= 2);
        } else {
            check(strlen(body) == static_cast<size_t>(n));
        }
    }
    client->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The service's texts are C strings: the input up to its first zero byte.
    std::string input(reinterpret_cast<const char *>(data),
                      strnlen(reinterpret_cast<const char *>(data), size));
    CRJInetCommon url;
    CPZStr in(input.c_str());

    std::string decoded = text(url.UrlDecodeA(in));
    check(decoded.size() <= input.size());

    std::string encoded = text(url.UrlEncodeA(in));
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        check(c == '%' || (url.IsUrlChar(c) != 0 && c != '+'));
    }
    check(text(url.UrlDecodeA(CPZStr(encoded.c_str()))) == input);

    std::string name = text(url.FileUrlToFileName(in));
    check(name.size() <= input.size());
    if (input.compare(0, 7, "file://") == 0)
        check(name.find('/') == std::string::npos || input.find('%') != std::string::npos);
    fuzzBodies(data, size);
    return 0;
}
