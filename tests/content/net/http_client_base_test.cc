// The HTTP request object's base over a recording transfer double: its parameters and their
// defaults, the request life cycle (start, cancel, done), the URL-encoded and plain bodies, and the
// multipart bodies, read back by Python's email parser, with the boundary chosen again whenever a
// part holds it at a line start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "content/base/pze_instance.h"
#include "content/net/rj_http_client_base.h"
#include "tests/support/file_util.h"

namespace {

// The transfer double: counts connections, serves the files to send from memory, and may read
// fewer bytes than it reported.
class TestClient : public CRJHttpClientBase {
  public:
    explicit TestClient(CRJInetCommon *service) : CRJHttpClientBase(service) {}
    // Cancel runs here, while the object is still a TestClient, so ending a running transfer
    // reaches the DeleteConnection below. Once the base destructor has started, virtual calls no
    // longer come to this class.
    ~TestClient() override { Cancel(); }

    // Takes a copy of the body at the moment of connecting, which shows that Request had encoded
    // the fields before it connected. The text "(null)" keeps a missing body apart from an empty
    // one.
    int CreateConnection() override {
        ++connections;
        bodiesSeen.push_back(Body() != nullptr ? std::string(Body(), BodySize()) : "(null)");
        return connectResult;
    }
    void DeleteConnection() override { ++deletes; }
    // An unknown path gives -1, as opposed to 0 for an empty file. With reportExtra at 6, a file
    // of 4 bytes is reported as 10, while ReadFileToMem still delivers 4.
    int GetFileSize(const char *path) override {
        auto f = files.find(path);
        return f != files.end() ? static_cast<int>(f->second.size()) + reportExtra : -1;
    }
    // Copies no more than the caller's buffer size and returns the count really copied, which may
    // be less than GetFileSize promised. An unknown path copies nothing and returns 0.
    int ReadFileToMem(const char *path, char *to, unsigned size) override {
        auto f = files.find(path);
        if (f == files.end()) return 0;
        size_t n = std::min<size_t>(size, f->second.size());
        memcpy(to, f->second.data(), n);
        return static_cast<int>(n);
    }
    char *GetCookie(const char *) override { return nullptr; }
    int SetCookie(const char *, const char *, int) override { return 0; }
    void setStatus(int s) { m_Status = s; }
    // Built from BodySize, so zero bytes inside a multipart file part survive. A null body reads
    // as "" here, so tests that need the difference look at Body() itself.
    std::string body() const { return Body() != nullptr ? std::string(Body(), BodySize()) : ""; }
    // Takes ownership of a getter's result: the text is copied first and then handed back to
    // FreeStr, so s stays valid after the original is gone.
    std::string take(char *text) {
        std::string s = text != nullptr ? text : "(null)";
        FreeStr(text);
        return s;
    }

    std::map<std::string, std::string> files;
    int reportExtra = 0;  // added to every reported file size (a file that shrank)
    // Becomes the result of Request: 1 lets the request run, 0 makes it fail to start.
    int connectResult = 1;
    int connections = 0, deletes = 0;
    std::vector<std::string> bodiesSeen;
};

// Boundary digits from a script: each boundary takes the next 8 numbers.
std::vector<uint32_t> g_digits;
size_t g_next = 0;
// A script that has run out yields 0, so a boundary beyond the scripted ones would end in eight
// zeros instead of reading past the vector.
uint32_t scriptedRandom() { return g_next < g_digits.size() ? g_digits[g_next++] : 0; }
// Loads the digits for several boundaries in a row but returns the first one alone; a test that
// expects a retry builds the second itself. Rewinding g_next matters because the script is global
// and outlives a single test or case.
std::string scriptBoundaries(const std::vector<std::string> &tails) {
    g_digits.clear();
    g_next = 0;
    // Turns a hex character into its value and sets extra high bits: 'c' becomes 12, then 0x5c.
    // The boundary must still show 'c', so the tests also prove that just the low four bits of a
    // random number choose the digit.
    for (const auto &t : tails)
        for (char c : t)
            g_digits.push_back(static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10) | 0x50);
    return std::string(30, '-') + tails.front();
}

class HttpClientBaseTest : public ::testing::Test {
  protected:
    // The instance is made current for the thread before the service and the client are created.
    // The current URL is set before the client as well, and the defaults test expects it back from
    // get_m_BaseUrl.
    void SetUp() override {
        dir_ = tavi::test::scratchDir("http_client_base");
        ASSERT_FALSE(dir_.empty());
        // The directory ends in a slash, and tests recognise a temporary file by the prefix dir_
        // plus "/".
        snprintf(instance_.tempDir, sizeof instance_.tempDir, "%s/", dir_.c_str());
        SetThreadGlobals(&instance_);
        service_ = new CRJInetCommon();
        service_->CurrentUrl() = CPZStr("http://h/cur/");
        client_ = new TestClient(service_);
        client_->SetRandomSource(&scriptedRandom);
    }
    // The client goes first because it was built over the service. The thread globals are cleared
    // last, before instance_ dies with the fixture, so the thread does not keep a pointer to a
    // dead member.
    void TearDown() override {
        client_->Release();
        service_->Release();
        SetThreadGlobals(nullptr);
    }
    // The parts of a multipart body as Python's email parser reads them back: one line per part,
    // "name|filename|payload as hex" (filename "-" when absent), or the parser's complaint.
    std::string parsed(const std::string &body, const std::string &boundary) {
        std::string path = dir_ + "/message";
        // The encoder produces a bare body, so the header naming the boundary is put in front to
        // make a complete message. The blank line ends those headers; without it the first
        // delimiter would be read as a header.
        tavi::test::put(path.c_str(), "Content-Type: multipart/form-data; boundary=\"" + boundary +
                                          "\"\r\nMIME-Version: 1.0\r\n\r\n" + body);
        std::string script = dir_ + "/parse.py";
        tavi::test::put(script.c_str(),
                        "# Prints each form part of a MIME message.\n"
                        "import sys, email, email.policy\n"
                        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'),\n"
                        "                                   policy=email.policy.HTTP)\n"
                        "for p in m.iter_parts():\n"
                        "    n = p.get_param('name', header='content-disposition')\n"
                        "    f = p.get_param('filename', header='content-disposition')\n"
                        "    print('%s|%s|%s' % (n, f if f is not None else '-',\n"
                        "                        p.get_payload(decode=True).hex()))\n"
                        "if m.defects: print('defects', m.defects)\n");
        // Error output is merged into the pipe, so a Python traceback lands in the returned text
        // and shows up in the failed comparison. If popen itself fails, the result is empty and
        // does not match either.
        std::string cmd = "python3 " + script + " " + path + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
        if (p != nullptr) pclose(p);
        return out;
    }
    // A payload as hex, as the parser gives it back: it reads every CR LF, and a lone CR, in a
    // part as LF.
    static std::string hex(const std::string &text) {
        std::string s;
        for (size_t i = 0; i < text.size(); ++i) {
            // Skips the CR of a CR LF pair, leaving its LF, and the next line turns a lone CR into
            // LF. So "one\r\ntwo\r\n" is compared as "one\ntwo\n", or 6f6e650a74776f0a.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
            s.push_back(text[i] == '\r' ? '\n' : text[i]);
        }
        std::string out;
        char b[3];
        // The unsigned type matters for bytes from 0x80 up. 0xe3 prints as e3, whereas a negative
        // char would widen to ffffffe3 and be cut to "ff" by the three-byte buffer.
        for (unsigned char c : s) {
            snprintf(b, sizeof b, "%02x", c);
            out += b;
        }
        return out;
    }

    std::string dir_;
    PZE_INSTANCE instance_{};
    CRJInetCommon *service_ = nullptr;
    TestClient *client_ = nullptr;
};

TEST_F(HttpClientBaseTest, ParametersStartAtTheirDefaultsAndCopyOut) {
    TestClient &c = *client_;
    EXPECT_EQ(c.take(c.get_m_Url()), "");
    EXPECT_EQ(c.take(c.get_m_BaseUrl()), "http://h/cur/");
    EXPECT_EQ(c.take(c.get_m_UserAgent()).rfind("PrismEngine/1.2 (", 0), 0u);
    EXPECT_EQ(c.get_m_Method(), RJHttpMethodGet);
    EXPECT_EQ(c.get_m_Encoding(), RJHttpEncodingUrl);
    EXPECT_EQ(c.get_m_Cache(), 1);
    EXPECT_EQ(c.get_m_CreateFile(), 1);
    EXPECT_EQ(c.get_m_Priority(), RJHttpPriorityNormal);
    EXPECT_EQ(c.get_m_Status() + c.get_m_FileSize() + c.get_m_TransferredSize(), 0);
    EXPECT_EQ(c.get_m_ErrorCode(), 0);
    // Starts out non-null, so the null found afterwards proves that a failed QueryInterface clears
    // the output instead of leaving it untouched.
    void *out = &c;
    PZGUID id{};
    EXPECT_EQ(c.QueryInterface(id, &out), -1);
    EXPECT_EQ(out, nullptr);

    c.set_m_User("u");
    // A null text is accepted and stored as empty, so the getter further down returns "" and not a
    // null pointer.
    c.set_m_Password(nullptr);
    char *a = c.get_m_User();
    char *b = c.get_m_User();
    EXPECT_NE(a, b);  // each getter call is a copy of its own
    EXPECT_STREQ(a, "u");
    c.FreeStr(a);
    c.FreeStr(b);
    EXPECT_EQ(c.take(c.get_m_Password()), "");
    // The setter stores the number as given, without limiting it to the named methods.
    c.set_m_Method(static_cast<RJHttpMethodType>(5));
    EXPECT_EQ(c.get_m_Method(), 5);

    // Exactly 1 switches a flag on. Other values, even nonzero ones such as 2 and -1, are stored
    // as 0, so these setters do not follow the usual C reading of true.
    const struct { int in, stored; } flags[] = {{1, 1}, {0, 0}, {2, 0}, {-1, 0}};
    for (const auto &f : flags) {
        c.set_m_Cache(f.in);
        c.set_m_CreateFile(f.in);
        EXPECT_EQ(c.get_m_Cache(), f.stored) << f.in;
        EXPECT_EQ(c.get_m_CreateFile(), f.stored) << f.in;
    }
    EXPECT_EQ(MethodStr[0], std::string("POST"));
    EXPECT_EQ(MethodStr[6], std::string("GET"));
    EXPECT_EQ(AcceptTypes[1], nullptr);
}

TEST_F(HttpClientBaseTest, RequestStartsCancelsAndFinishes) {
    TestClient &c = *client_;
    // A leftover status from an earlier transfer. Request has to reset it to 0 even when it gives
    // up for lack of a URL, or a poller would see the old state.
    c.setStatus(4);
    EXPECT_EQ(c.Request(), 0);  // no URL: nothing starts
    EXPECT_EQ(c.connections, 0);
    EXPECT_EQ(c.get_m_Status(), 0);

    c.set_m_Url("p");
    // The pair is encoded by Request itself; the test does not call EncodeSendData, yet the double
    // sees "a=1" when it connects.
    c.AddSendData("a", "1");
    EXPECT_EQ(c.Request(), 1);
    EXPECT_TRUE(c.Running());
    // No target was set: a temporary file of the instance, kept by the URL service.
    std::string target = c.take(c.get_m_FileName());
    EXPECT_EQ(target.rfind(dir_ + "/", 0), 0u) << target;
    EXPECT_EQ(service_->TempFileCount(), 1);
    EXPECT_EQ(c.bodiesSeen.back(), "a=1");

    // A second request ends the first; a set target is kept.
    c.set_m_FileName("/x/mine");
    // The first transfer is still running here, so Request must end it before connecting again,
    // which gives one delete. The temporary file count stays at 1 because a request with its own
    // target creates no new file.
    EXPECT_EQ(c.Request(), 1);
    EXPECT_EQ(c.deletes, 1);
    EXPECT_EQ(c.take(c.get_m_FileName()), "/x/mine");
    EXPECT_EQ(service_->TempFileCount(), 1);

    // Walks through the status values to show that a single one, the finished status, counts as
    // done. Reaching it frees the body but does not end the transfer.
    for (int status = 0; status <= 10; ++status) {
        c.setStatus(status);
        EXPECT_EQ(c.InquireRequestDone(), status == kRjHttpStatusFinished ? 1 : 0) << status;
    }
    EXPECT_EQ(c.Body(), nullptr);  // freed when done
    EXPECT_TRUE(c.Running());
    // A finished request still counts as running until it is cancelled, so the first call deletes
    // the connection. The second finds nothing to end, and the count stops at 2.
    c.Cancel();
    c.Cancel();
    EXPECT_EQ(c.deletes, 2);
    EXPECT_FALSE(c.Running());

    // A transfer that does not start leaves nothing to end.
    c.connectResult = 0;
    EXPECT_EQ(c.Request(), 0);
    EXPECT_FALSE(c.Running());
    c.Cancel();
    EXPECT_EQ(c.deletes, 2);
}

TEST_F(HttpClientBaseTest, CancelFreesTheBody) {
    TestClient &c = *client_;
    c.set_m_Url("p");
    c.AddSendData("a", "1");
    ASSERT_EQ(c.Request(), 1);
    // The body outlives the call to Request, so a transfer in progress can still use it. Cancel is
    // then what frees it, since this request never reaches the finished status.
    ASSERT_NE(c.Body(), nullptr);
    c.Cancel();
    EXPECT_EQ(c.Body(), nullptr);
    EXPECT_EQ(c.BodySize(), 0);
}

TEST_F(HttpClientBaseTest, PairBodies) {
    // In the encoded form a space becomes %20 and a plus becomes %2B, so neither can be mistaken
    // for the other. A repeated name overwrites the earlier value in its old position: a=1, b=2,
    // a=3 gives "a=3&b=2".
    const struct {
        const char *what;
        std::vector<std::pair<const char *, const char *>> fields;
        RJHttpEncodingType encoding;
        const char *body;  // null: no body
    } cases[] = {
        {"encoded", {{"a", "x y"}, {"b", "1&2"}}, RJHttpEncodingUrl, "a=x%20y&b=1%262"},
        {"plain", {{"a", "x y"}, {"b", "1&2"}}, RJHttpEncodingPlain, "a=x y&b=1&2"},
        {"plus kept as a plus", {{"q", "1+1"}}, RJHttpEncodingUrl, "q=1%2B1"},
        {"a repeated name keeps its place",
         {{"a", "1"}, {"b", "2"}, {"a", "3"}},
         RJHttpEncodingUrl,
         "a=3&b=2"},
        {"encoded names", {{"k y", "v"}}, RJHttpEncodingUrl, "k%20y=v"},
        {"no fields, encoded", {}, RJHttpEncodingUrl, nullptr},
        {"no fields, plain", {}, RJHttpEncodingPlain, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One client serves all the cases, so the fields of the previous case have to go first, or
        // they would appear in this body too.
        client_->ClearSendData();
        for (const auto &f : c.fields) client_->AddSendData(f.first, f.second);
        client_->set_m_Encoding(c.encoding);
        client_->EncodeSendData();
        if (c.body == nullptr) {
            EXPECT_EQ(client_->Body(), nullptr);
            EXPECT_EQ(client_->BodySize(), 0);
        } else {
            ASSERT_NE(client_->Body(), nullptr);
            EXPECT_EQ(client_->body(), c.body);
            // A terminating zero follows the body but is not counted in BodySize, so code that
            // treats the body as a C string also finds its end.
            EXPECT_EQ(client_->Body()[client_->BodySize()], '\0');
        }
    }
}

TEST_F(HttpClientBaseTest, OneMultipartFieldIsExactlyFiveLines) {
    const std::string b = scriptBoundaries({"0123abcd"});
    client_->set_m_Encoding(RJHttpEncodingMultipart);
    client_->AddSendData("a", "1");
    client_->EncodeSendData();
    // The boundary has 38 characters, so the opening delimiter takes 40 and the closing one 42.
    // With the 40 characters of the header, the value and six line breaks, BodySize must be 133.
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b + "--\r\n";
    EXPECT_EQ(client_->body(), expected);
    EXPECT_EQ(client_->BodySize(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(client_->Boundary().get_safe_buf()), b);

    // Nothing to send: no body at all.
    client_->ClearSendData();
    client_->EncodeSendData();
    EXPECT_EQ(client_->Body(), nullptr);
    EXPECT_EQ(client_->BodySize(), 0);
}

TEST_F(HttpClientBaseTest, MultipartBodiesParseBackToTheirFields) {
    const std::string b = scriptBoundaries({"00ff00ff"});
    TestClient &c = *client_;
    c.set_m_Encoding(RJHttpEncodingMultipart);
    // The explicit length is needed because the data begins with a zero byte, which would
    // otherwise end the string at once. The bytes also hold a line break and two hyphens, the
    // start of a delimiter, which must not split the part.
    const std::string binary("\x00\x01\r\n--\xff", 7);
    c.files["/d/a.bin"] = binary;
    c.files["/d/q\"uote.txt"] = "text\r\n";
    c.AddSendData("name", "value");
    c.AddSendData("empty", "");
    c.AddSendData("lines", "one\r\ntwo\r\n");
    // A quote would end the name parameter and a line break would end the header, so they are sent
    // as %22, %0D and %0A. The UTF-8 name that follows is sent unchanged.
    c.AddSendData("q\"x\r\ny", "odd");
    c.AddSendData("\xe3\x81\x82", "utf8");
    c.AddSendFile("up", "/d/a.bin");
    c.AddSendFile("second", "/d/q\"uote.txt");
    c.EncodeSendData();
    ASSERT_NE(c.Body(), nullptr);
    EXPECT_EQ(c.Body()[c.BodySize()], '\0');
    // Fields come before files, each group in the order it was added. The line break in front of a
    // delimiter belongs to the delimiter, so "text\r\n" keeps its own break and reads back as
    // 746578740a.
    EXPECT_EQ(parsed(c.body(), b), "name|-|" + hex("value") + "\nempty|-|\nlines|-|" +
                                       hex("one\r\ntwo\r\n") + "\nq%22x%0D%0Ay|-|" + hex("odd") +
                                       "\n\xe3\x81\x82|-|" + hex("utf8") + "\nup|/d/a.bin|" +
                                       hex(binary) + "\nsecond|/d/q%22uote.txt|" + hex("text\r\n") +
                                       "\n");
}

TEST_F(HttpClientBaseTest, APartHoldingTheBoundaryForcesANewOne) {
    enum Where { kValue, kName, kFile };
    const struct {
        const char *what;
        Where where;
        std::string prefix;  // before the delimiter in the part
        bool collides;
    } cases[] = {
        {"value, after a line break", kValue, "x\r\n", true},
        {"value, at its start", kValue, "", true},
        {"value, after a carriage return", kValue, "x\r", true},
        {"value, inside a line", kValue, "x", false},
        {"name, at its start", kName, "", true},
        {"file bytes, after a line feed", kFile, "bin\n", true},
        {"file bytes, after a zero byte", kFile, std::string("bin\0", 4), true},
        {"file bytes, inside a line", kFile, "bin", false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // The first boundary is planted inside the part, and the second is what a retry must pick.
        // A case without a collision has to stay with the first and leave the second unused.
        const std::string first = scriptBoundaries({"11111111", "22222222"});
        const std::string second = std::string(30, '-') + "22222222";
        TestClient &c = *new TestClient(service_);  // released at the end of the case
        c.SetRandomSource(&scriptedRandom);
        c.set_m_Encoding(RJHttpEncodingMultipart);
        // The delimiter is followed by "tail", so it does not fill its line. It must count as a
        // collision all the same, because what matters is that the line starts with it.
        const std::string part = k.prefix + "--" + first + "tail";
        c.AddSendData(k.where == kName ? part.c_str() : "n",
                      k.where == kValue ? part.c_str() : "v");
        if (k.where == kFile) {
            c.files["/f"] = part;
            c.AddSendFile("f", "/f");
        }
        c.EncodeSendData();
        const std::string used = c.Boundary().get_safe_buf();
        EXPECT_EQ(used, k.collides ? second : first);
        // Python reads the parts back whole.
        const std::string out = parsed(c.body(), used);
        EXPECT_EQ(out.find("defects"), std::string::npos) << out;
        // Names are printed as they are, while payloads are printed in hex, so the planted text is
        // searched for in the matching form.
        EXPECT_NE(out.find(k.where == kName ? part : hex(part)), std::string::npos) << out;
        c.Release();
    }
}

TEST_F(HttpClientBaseTest, FindBoundaryLooksAtLineStartsWithinTheLength) {
    const CPZStr b("BND");
    // A match needs "--" plus the boundary at the start of the data or right after CR, LF or a
    // zero byte. It must also fit in the length: "--BND" is found with 5 but not with 4, although
    // the last letter is there in memory.
    const struct {
        std::string text;
        int length;
        int found;
    } cases[] = {
        {"--BND", 5, 1},           {"x\r--BND", 7, 1},
        {"x\n--BND", 7, 1},        {std::string("x\0--BND", 7), 7, 1},
        {"x--BND", 6, 0},          {"--BN", 4, 0},
        {"--BND", 4, 0},           {"", 0, 0},
        {"a\n-BND\n--BNX", 12, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CRJHttpClientBase::FindBoundary(b, c.text.data(), c.length), c.found) << c.text;
    }
    // Null data is answered with 0 even though the length says 5, so the pointer has to be tested
    // before the length is used.
    EXPECT_EQ(CRJHttpClientBase::FindBoundary(b, nullptr, 5), 0);
}

TEST_F(HttpClientBaseTest, AFileShorterThanReportedShortensTheBody) {
    const std::string b = scriptBoundaries({"abcdef01"});
    TestClient &c = *client_;
    c.set_m_Encoding(RJHttpEncodingMultipart);
    c.files["/f"] = "1234";
    // The body size has to follow the bytes that were read, not those reported. Otherwise six
    // bytes that no file supplied would stand between "1234" and the closing delimiter.
    c.reportExtra = 6;  // reported 10 bytes, 4 come
    c.AddSendFile("f", "/f");
    c.EncodeSendData();
    const std::string expected =
        "--" + b +
        "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"/f\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n1234\r\n--" +
        b + "--\r\n";
    EXPECT_EQ(c.body(), expected);
    // A file that cannot be read sends an empty part.
    c.ClearSendData();
    // The size of a missing file comes back as -1, which must not be counted as a length. The part
    // keeps its headers and its file name, with an empty payload.
    c.AddSendFile("g", "/missing");
    c.EncodeSendData();
    EXPECT_NE(c.body().find(
                  "filename=\"/missing\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--"),
              std::string::npos);
}

TEST_F(HttpClientBaseTest, BoundariesAreThirtyHyphensAndEightHexDigits) {
    // A fresh client without the scripted source, so the digits come from the default one.
    TestClient &c = *new TestClient(service_);
    // The text is copied into a std::string within the same statement, because the returned
    // boundary object is a temporary that is gone at the end of it.
    const std::string a = c.CreateMultipartBoundary().get_safe_buf();
    const std::string b = c.CreateMultipartBoundary().get_safe_buf();
    for (const std::string &s : {a, b}) {
        ASSERT_EQ(s.size(), 38u);
        EXPECT_EQ(s.substr(0, 30), std::string(30, '-'));
        EXPECT_EQ(s.find_first_not_of("0123456789abcdef", 30), std::string::npos) << s;
    }
    EXPECT_NE(a, b);
    c.Release();
}

// Returns 7 so that the callback's own result can be told from the 1 that is answered when no
// callback is set. The data pointer given at registration leads back to the test's string.
int recordRead(void *data, const char *bytes, int length) {
    *static_cast<std::string *>(data) = std::string(bytes, length);
    return 7;
}

TEST_F(HttpClientBaseTest, ReadCallbackAnswersOneUntilSet) {
    EXPECT_EQ(client_->ExecOnReadCallback("ab", 2), 1);
    std::string seen;
    client_->SetOnReadCallback(&recordRead, &seen);
    EXPECT_EQ(client_->ExecOnReadCallback("ab", 2), 7);
    EXPECT_EQ(seen, "ab");
}

}  // namespace
