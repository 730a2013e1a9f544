// Socket, HTTP, download and URL-jump operations of the script machine. Each function handler
// starts from an empty (integer 0) result; out-variables named after every value operand are read
// after the service call, and every out-value starts at 0 so that an output the service leaves
// alone is stored as 0.
#include "content/bridge/pze_net_ops.h"

#include <cstring>
#include <string>

#include "content/net/rj_http_script.h"
#include "content/net/rj_inet.h"
#include "content/net/rj_inet_download.h"
#include "content/net/rj_socket_script.h"
#include "content/script/pz_ops_values.h"
#include "content/script/pz_script.h"
#include "content/script/pz_script_ops.h"

using pzops::integerValue;

namespace {

// Passed by undefinedCode to raise, so that a report tells which of the two operation groups met
// the unknown code.
constexpr const char *kSocketModule = "ScriptSocket";
constexpr const char *kHttpModule = "ScriptHttp";

// Socket sub-operations.
constexpr uint8_t kSockOpen = 17;
// Two handlers share this one numbering. Close (18) and kSockSetEndian (21) give no result and are
// dispatched in OP_SocketProc, the others in OP_SocketFunc; a code sent to the wrong handler ends
// in undefinedCode. The numbers are compared with bytes read from the bytecode, so changing one
// changes what existing scripts do.
constexpr uint8_t kSockClose = 18;
constexpr uint8_t kSockStatus = 19;
constexpr uint8_t kSockPeek = 20;
constexpr uint8_t kSockSetEndian = 21;
constexpr uint8_t kSockGetEndian = 22;
constexpr uint8_t kSockSendMax = 23;
constexpr uint8_t kSockRecvMax = 24;
constexpr uint8_t kSockReadInt = 25;
constexpr uint8_t kSockReadFloat = 26;
constexpr uint8_t kSockReadStr = 27;
constexpr uint8_t kSockWriteInt = 28;
constexpr uint8_t kSockWriteFloat = 29;
constexpr uint8_t kSockWriteStr = 30;

// HTTP sub-operations.
constexpr uint8_t kHttpOpen = 16;
// The HTTP numbers are separate from the socket numbers: 17 closes a request here but opens a
// connection there. OP_HTTPFunc takes 16, 19, 25, 27 and 30 to 32, and OP_HTTPProc takes the rest.
constexpr uint8_t kHttpClose = 17;
constexpr uint8_t kHttpSetFileName = 18;
constexpr uint8_t kHttpGetFileName = 19;
constexpr uint8_t kHttpSetNoCache = 20;
constexpr uint8_t kHttpSetMethod = 21;
constexpr uint8_t kHttpAddSendData = 22;
constexpr uint8_t kHttpClearSendData = 23;
constexpr uint8_t kHttpRequest = 24;
constexpr uint8_t kHttpStatus = 25;
constexpr uint8_t kHttpSetCookie = 26;
constexpr uint8_t kHttpGetCookie = 27;
constexpr uint8_t kHttpSetDocCookie = 28;
constexpr uint8_t kHttpSetDocCookieEx = 29;
constexpr uint8_t kHttpGetDocCookie = 30;
constexpr uint8_t kHttpSetEncoding = 31;
constexpr uint8_t kHttpAddSendFile = 32;

// An unknown sub-operation: flagged and reported with the module's name; nothing more is read.
Variant undefinedCode(CScript *s, const char *module) {
    // __LINE__ is the same for every caller because it is expanded here, so the module name is
    // what tells the reports apart. The operands of the unknown code stay unread, since their
    // number and types are not known.
    s->raise(kScErrCode, __LINE__, module);
    return Variant();
}

// The HTTP script service of the script machine's internet service, referenced for one call.
class HttpService {
  public:
    explicit HttpService(CScript *s) {
        // A non-zero answer counts as failure, and the pointer is then set back to null whatever
        // the call left in it. The destructor therefore releases a reference exactly when one was
        // obtained.
        if (s->inet == nullptr || s->inet->GetIRJHttpScript(&service_) != 0) service_ = nullptr;
    }
    ~HttpService() {
        if (service_ != nullptr) service_->Release();
    }
    // A copy would hold the same pointer and release the one reference a second time.
    HttpService(const HttpService &) = delete;
    HttpService &operator=(const HttpService &) = delete;
    // Null when the service could not be obtained, so callers test the object with operator bool
    // before they use the arrow.
    IRJHttpScript *operator->() const { return service_; }
    explicit operator bool() const { return service_ != nullptr; }
    // A text the service returned as a script text, freed as the service frees it.
    Variant take(char *text) const {
        Variant v;
        // The text must be in v before FreeStr runs, because it may not be read afterwards. A null
        // text becomes an empty string value, which differs from the integer 0 a handler returns
        // when there is no service at all.
        v = CPZStr(text != nullptr ? text : "");
        if (text != nullptr) service_->FreeStr(text);
        return v;
    }

  private:
    IRJHttpScript *service_ = nullptr;
};

// Holds the download service for one call under the same rule as HttpService: null after a failed
// request, one Release for one obtained reference, no copying. It has no take because the download
// calls here hand back numbers and no texts.
class DownloadService {
  public:
    explicit DownloadService(CScript *s) {
        if (s->inet == nullptr || s->inet->GetIRJInetDownload(&service_) != 0) service_ = nullptr;
    }
    ~DownloadService() {
        if (service_ != nullptr) service_->Release();
    }
    DownloadService(const DownloadService &) = delete;
    DownloadService &operator=(const DownloadService &) = delete;
    IRJInetDownload *operator->() const { return service_; }
    explicit operator bool() const { return service_ != nullptr; }

  private:
    IRJInetDownload *service_ = nullptr;
};

// A null address means the operand gave no variable to write to; the value is then dropped and the
// operation goes on.
void saveInt(CScript *s, Variant *var, int value) {
    if (var != nullptr) s->SaveI(var, value);
}

// Reads the three out-variables that follow a call and stores the three values into them.
void saveThree(CScript *s, int a, int b, int c) {
    // Each value is stored before the next address is read, so the order of the operands decides
    // the outcome. With the values 5, 7 and 9 and the variables x, x and y, x ends as 7 and y as
    // 9. All three operands are read even when an address comes back null, which keeps the
    // bytecode position right.
    Variant *first = s->GetAddress();
    saveInt(s, first, a);
    Variant *second = s->GetAddress();
    saveInt(s, second, b);
    Variant *third = s->GetAddress();
    saveInt(s, third, c);
}

}  // namespace

CPZStr AddDefaultExtention(const CPZStr &name) {
    const char *text = name.const_ptr() != nullptr ? name.const_ptr() : "";
    // The search covers the whole text and not just its last part. "game" becomes "game.pze",
    // while "v1.2/game" stays as it is because of the dot in the directory. An empty or null text
    // has no dot and gives ".pze".
    if (strchr(text, '.') != nullptr) return name;
    return CPZStr((std::string(text) + ".pze").c_str());
}

// Operations with a result: one byte selects the case, then the operands are read in the order
// they stand in the bytecode. Each goes into a local of its own before the service is called,
// because C++ does not fix the order in which call arguments are evaluated, and reading them
// inside the call could swap them. Without a socket service the result stays 0.
Variant OP_SocketFunc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    IRJSocketScript *sock = s->socketScript;
    Variant result;
    switch (sub) {
        case kSockOpen: {
            const CPZStr host = s->evalString();
            const int port = s->evalInt();
            if (sock != nullptr) result = integerValue(sock->OpenTCPClient(host.const_ptr(), port));
            return result;
        }
        case kSockStatus: {
            const int h = s->evalInt();
            int recvSize = 0, sendSize = 0, error = 0;
            if (sock != nullptr)
                result = integerValue(sock->GetStatus(h, &recvSize, &sendSize, &error));
            // Runs outside the null test, since the three variables stand in the bytecode whether
            // or not there is a socket service to fill them.
            saveThree(s, recvSize, sendSize, error);
            return result;
        }
        case kSockPeek: {
            const int h = s->evalInt();
            // The variable stands between the handle and the position in the bytecode, so its
            // address has to be taken here, although the value is stored only after the call.
            Variant *var = s->GetAddress();
            const int position = s->evalInt();
            int value = 0;
            if (sock != nullptr) result = integerValue(sock->PeekBuffer(h, &value, position));
            saveInt(s, var, value);
            return result;
        }
        case kSockGetEndian:
        case kSockSendMax:
        case kSockRecvMax: {
            const int h = s->evalInt();
            // Returning early loses no operand here, because the handle is the only one these
            // three operations have.
            if (sock == nullptr) return result;
            const int value = sub == kSockGetEndian ? sock->GetEndian(h)
                              : sub == kSockSendMax ? sock->GetSendMax(h)
                                                    : sock->GetRecvMax(h);
            return integerValue(value);
        }
        case kSockReadInt: {
            const int h = s->evalInt();
            Variant *var = s->GetAddress();
            const int type = s->evalInt();
            int value = 0;
            if (sock != nullptr) result = integerValue(sock->ReadInt(h, &value, type));
            saveInt(s, var, value);
            return result;
        }
        case kSockReadFloat: {
            const int h = s->evalInt();
            Variant *var = s->GetAddress();
            const int type = s->evalInt();
            float value = 0.0f;
            if (sock != nullptr) result = integerValue(sock->ReadFloat(h, &value, type));
            // Stored with SaveF so that the variable receives a float; saveInt would cut off the
            // fraction.
            if (var != nullptr) s->SaveF(var, value);
            return result;
        }
        case kSockReadStr: {
            const int h = s->evalInt();
            Variant *var = s->GetAddress();
            const int length = s->evalInt();
            const int code = s->evalInt();
            char *text = nullptr;
            if (sock != nullptr) result = integerValue(sock->ReadStr(h, &text, length, code));
            Variant received;
            // The received text is put into a script value and saved before ReleaseStr gives the
            // socket's text up. A read that delivers nothing leaves text null and stores an empty
            // string, so the variable never keeps its earlier content when it has an address.
            received = CPZStr(text != nullptr ? text : "");
            if (var != nullptr) s->SaveV(var, received);
            // Called after every read on an existing service, also when no text came back, and
            // always after the last use of text.
            if (sock != nullptr) sock->ReleaseStr(h);
            return result;
        }
        case kSockWriteInt: {
            const int h = s->evalInt();
            const int value = s->evalInt();
            const int type = s->evalInt();
            if (sock != nullptr) result = integerValue(sock->WriteInt(h, value, type));
            return result;
        }
        case kSockWriteFloat: {
            const int h = s->evalInt();
            const float value = s->evalFloat();
            const int type = s->evalInt();
            if (sock != nullptr) result = integerValue(sock->WriteFloat(h, value, type));
            return result;
        }
        case kSockWriteStr: {
            const int h = s->evalInt();
            const CPZStr text = s->evalString();
            const int code = s->evalInt();
            if (sock != nullptr) result = integerValue(sock->WriteStr(h, text.const_ptr(), code));
            return result;
        }
        // Also reached by 18 and 21, which are valid codes but belong to OP_SocketProc.
        default:
            return undefinedCode(s, kSocketModule);
    }
}

// Operations without a result. They return an empty Variant whether the call was made or not, so a
// script cannot tell from it that the socket service is absent.
Variant OP_SocketProc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    IRJSocketScript *sock = s->socketScript;
    switch (sub) {
        case kSockClose: {
            const int h = s->evalInt();
            if (sock != nullptr) sock->Close(h);
            return Variant();
        }
        case kSockSetEndian: {
            const int h = s->evalInt();
            const int code = s->evalInt();
            if (sock != nullptr) sock->SetEndian(h, code);
            return Variant();
        }
        default:
            return undefinedCode(s, kSocketModule);
    }
}

// HTTP operations whose result a script can use. In each case the operands are read first and the
// HttpService is created after them, so that the reference is held for the service call and not
// while operands are evaluated. Its destructor releases it on every way out of the case.
Variant OP_HTTPFunc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    Variant result;
    switch (sub) {
        case kHttpOpen: {
            const CPZStr url = s->evalString();
            HttpService http(s);
            if (http) result = integerValue(http->HttpOpen(url.const_ptr()));
            return result;
        }
        case kHttpGetFileName: {
            const int h = s->evalInt();
            HttpService http(s);
            if (http) result = http.take(http->HttpGetFileName(h));
            return result;
        }
        case kHttpStatus: {
            const int h = s->evalInt();
            int errorCode = 0, status = 0, fileSize = 0, transferred = 0;
            {
                // The inner block ends the service reference before the out-variables are read
                // below, since reading them evaluates further bytecode. The four numbers are
                // already in locals by then.
                HttpService http(s);
                if (http)
                    result = integerValue(
                        http->HttpGetStatus(h, &errorCode, &status, &fileSize, &transferred));
            }
            // The bytecode order is error code, HTTP status, file size, transferred bytes.
            // saveThree covers the first three and the fourth is read by hand, so the two steps
            // must stay in this order.
            saveThree(s, errorCode, status, fileSize);
            Variant *fourth = s->GetAddress();
            saveInt(s, fourth, transferred);
            return result;
        }
        case kHttpGetCookie: {
            const int h = s->evalInt();
            const CPZStr name = s->evalString();
            HttpService http(s);
            if (http) result = http.take(http->HttpGetCookie(h, name.const_ptr()));
            return result;
        }
        case kHttpGetDocCookie: {
            const CPZStr name = s->evalString();
            HttpService http(s);
            if (http) result = http.take(http->HttpGetDocumentCookie(name.const_ptr()));
            return result;
        }
        case kHttpSetEncoding: {
            const int h = s->evalInt();
            const int encoding = s->evalInt();
            HttpService http(s);
            // What the service answers is not passed on: the script gets 0 here and in
            // kHttpAddSendFile, with or without a service.
            if (http) http->HttpSetEncoding(h, encoding);
            return result;
        }
        case kHttpAddSendFile: {
            const int h = s->evalInt();
            const CPZStr name = s->evalString();
            const CPZStr path = s->evalString();
            HttpService http(s);
            if (http) http->HttpAddSendFile(h, name.const_ptr(), path.const_ptr());
            return result;
        }
        default:
            return undefinedCode(s, kHttpModule);
    }
}

// HTTP operations without a result. Known codes leave the switch by break and share the empty
// return at the end; an unknown code returns through undefinedCode.
Variant OP_HTTPProc(CScript *s) {
    const uint8_t sub = s->SCReadByte();
    switch (sub) {
        case kHttpClose:
        case kHttpClearSendData:
        case kHttpRequest: {
            // The three operations share one branch because a single handle is all they read; sub
            // is tested again below to choose the call.
            const int h = s->evalInt();
            HttpService http(s);
            // Leaving here is possible because the handle has already been read. Cases with more
            // operands likewise test the service only after the last of them.
            if (!http) break;
            if (sub == kHttpClose)
                http->HttpClose(h);
            else if (sub == kHttpClearSendData)
                http->HttpClearSendData(h);
            else
                http->HttpRequest(h);
            break;
        }
        case kHttpSetFileName: {
            const int h = s->evalInt();
            const CPZStr name = s->evalString();
            HttpService http(s);
            if (http) http->HttpSetFileName(h, name.const_ptr());
            break;
        }
        case kHttpSetNoCache:
        case kHttpSetMethod: {
            const int h = s->evalInt();
            const int value = s->evalInt();
            HttpService http(s);
            if (!http) break;
            if (sub == kHttpSetNoCache)
                http->HttpSetNoCache(h, value);
            else
                http->HttpSetMethod(h, value);
            break;
        }
        case kHttpAddSendData: {
            const int h = s->evalInt();
            const CPZStr name = s->evalString();
            const CPZStr value = s->evalString();
            HttpService http(s);
            if (http) http->HttpAddSendData(h, name.const_ptr(), value.const_ptr());
            break;
        }
        case kHttpSetCookie: {
            const int h = s->evalInt();
            const CPZStr name = s->evalString();
            const CPZStr value = s->evalString();
            const int flags = s->evalInt();
            HttpService http(s);
            if (http) http->HttpSetCookie(h, name.const_ptr(), value.const_ptr(), flags);
            break;
        }
        case kHttpSetDocCookie: {
            const CPZStr name = s->evalString();
            const CPZStr value = s->evalString();
            const int flags = s->evalInt();
            HttpService http(s);
            if (http) http->HttpSetDocumentCookie(name.const_ptr(), value.const_ptr(), flags);
            break;
        }
        case kHttpSetDocCookieEx: {
            const CPZStr name = s->evalString();
            const CPZStr value = s->evalString();
            const int flags = s->evalInt();
            // The two further texts come after the flags, so the first three operands match
            // kHttpSetDocCookie and only the end of the list differs.
            const CPZStr extra = s->evalString();
            const CPZStr url = s->evalString();
            HttpService http(s);
            if (http)
                http->HttpSetDocumentCookieEx(name.const_ptr(), value.const_ptr(), flags,
                                              extra.const_ptr(), url.const_ptr());
            break;
        }
        default:
            return undefinedCode(s, kHttpModule);
    }
    return Variant();
}

// The name is completed by AddDefaultExtention in the request, cancel and status handlers alike. A
// download requested as "game" is thus known to the service as "game.pze" in all three, and a
// script may keep using the short form.
Variant OP_DownloadRequest(CScript *s) {
    const CPZStr url = AddDefaultExtention(s->evalString());
    DownloadService download(s);
    if (!download) return Variant();
    return integerValue(download->DownloadRequest(url.const_ptr()));
}

Variant OP_DownloadCancel(CScript *s) {
    const CPZStr url = AddDefaultExtention(s->evalString());
    DownloadService download(s);
    if (download) download->DownloadCancelRequest(url.const_ptr());
    // The result is 0 in every case, so it does not tell whether a download was cancelled.
    return integerValue(0);
}

Variant OP_DownloadStatus(CScript *s) {
    const CPZStr url = AddDefaultExtention(s->evalString());
    int transferred = 0, fileSize = 0, done = 0;
    Variant result;
    {
        // As in the HTTP status case, the service is released at the end of this block, before the
        // out-variables are evaluated.
        DownloadService download(s);
        if (download)
            result = integerValue(
                download->DownloadStatus(url.const_ptr(), &transferred, &fileSize, &done));
    }
    // Bytes transferred, file size and the done flag, in bytecode order; all three are 0 when
    // there is no download service.
    saveThree(s, transferred, fileSize, done);
    return result;
}

// A jump to another URL is not offered on this platform: both texts are read and nothing is done.
Variant OP_URLJumpRequest(CScript *s) {
    // Both calls are made for their effect on the bytecode position; without them the next
    // statement would start inside this one's operands.
    s->evalString();
    s->evalString();
    return Variant();
}
