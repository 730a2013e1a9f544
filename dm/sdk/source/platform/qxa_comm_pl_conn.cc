// The platform connection layer over the Java connection proxy: each operation calls one method of
// the registered com.tallgrass.qxa.comm.CommConnProxy on the engine thread and reports the outcome
// through the caller's observer before it returns; the proxy's natives register the method ids and
// the instance from Java threads. The registration sits behind one lock, and an operation works on
// a local reference it took under that lock, so a proxy destroyed meanwhile stays valid until the
// operation ends.
#include "dm/sdk/source/platform/qxa_comm_pl_conn.h"

#include <string.h>

#include <mutex>

#include "dm/sdk/source/pkg/util/logger.h"
#include "dm/sdk/source/platform/jnu.h"
#include "dm/sdk/source/platform/qxa_pl.h"

namespace {

constexpr int32_t kComm = E_QXA_COMPONENT_COMM;

struct MethodIds {
    jmethodID init = nullptr;
    jmethodID open = nullptr;
    jmethodID send = nullptr;
    jmethodID receive = nullptr;
    jmethodID close = nullptr;
    jmethodID term = nullptr;
};

std::mutex g_registrationLock;
jobject g_proxy = nullptr;  // global reference to the registered CommConnProxy
MethodIds g_methods;

// The registered proxy as a local reference of the calling thread, with the method ids read under
// the same lock. Empty when no environment, no instance or no method ids are there.
class ProxyHold {
  public:
    explicit ProxyHold(JNIEnv *env) : env_(env) {
        if (env_ == nullptr) return;
        std::lock_guard lock(g_registrationLock);
        if (g_proxy == nullptr) return;
        proxy_ = env_->NewLocalRef(g_proxy);
        methods_ = g_methods;
    }
    ~ProxyHold() {
        if (proxy_ != nullptr) env_->DeleteLocalRef(proxy_);
    }
    ProxyHold(const ProxyHold &) = delete;
    ProxyHold &operator=(const ProxyHold &) = delete;

    // The proxy when it and the given method are usable, else null.
    jobject with(jmethodID MethodIds::*method) const {
        return proxy_ != nullptr && methods_.*method != nullptr ? proxy_ : nullptr;
    }
    jmethodID id(jmethodID MethodIds::*method) const { return methods_.*method; }

  private:
    JNIEnv *env_;
    jobject proxy_ = nullptr;
    MethodIds methods_;
};

// A local reference that is dropped when it goes out of scope.
template <typename T>
class LocalRef {
  public:
    LocalRef(JNIEnv *env, T ref) : env_(env), ref_(ref) {}
    ~LocalRef() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    LocalRef(const LocalRef &) = delete;
    LocalRef &operator=(const LocalRef &) = delete;
    T get() const { return ref_; }

  private:
    JNIEnv *env_;
    T ref_;
};

// A Java string of text, or null for a null text. *failed tells a text that could not be made
// (memory, or bytes the VM does not take as modified UTF-8), with no exception left pending.
jstring makeString(JNIEnv *env, const char *text, bool *failed) {
    *failed = false;
    if (text == nullptr) return nullptr;
    if (!JNU_checkUtfString(env, text)) {
        *failed = true;
        return nullptr;
    }
    jstring string = env->NewStringUTF(text);
    if (string == nullptr) {
        if (env->ExceptionCheck()) env->ExceptionClear();
        *failed = true;
    }
    return string;
}

jbyteArray makeArray(JNIEnv *env, jsize length) {
    jbyteArray array = env->NewByteArray(length);
    if (array == nullptr && env->ExceptionCheck()) env->ExceptionClear();
    return array;
}

// The context's receive array for a buffer of length bytes: the one kept since an earlier receive
// of the same size, else a new one kept in its place. Null when the VM has no memory for it.
jbyteArray receiveArrayOf(JNIEnv *env, QXA_Comm_PL_ConnContext *context, jsize length) {
    if (context->receiveArray != nullptr && context->receiveLength == length) {
        return context->receiveArray;
    }
    if (context->receiveArray != nullptr) env->DeleteGlobalRef(context->receiveArray);
    context->receiveArray = nullptr;
    LocalRef array(env, makeArray(env, length));
    if (array.get() == nullptr) return nullptr;
    context->receiveArray = static_cast<jbyteArray>(env->NewGlobalRef(array.get()));
    context->receiveLength = length;
    return context->receiveArray;
}

// The code of a pending Java exception (0 when none). An exception whose message is "0" would
// read as success: it is taken as a malformed answer instead.
uint16_t javaFailure(JNIEnv *env) {
    if (!env->ExceptionCheck()) return 0;
    const uint16_t code = JNU_handleException(env);
    return code != 0 ? code : QXA_ERR_FAILURE;
}

// Clears whatever close or term left pending; its code is not used.
void dropJavaFailure(JNIEnv *env) {
    if (env->ExceptionCheck()) env->ExceptionClear();
}

uint16_t reportBroken(QXA_Comm_PL_ConnContext *context, int32_t connId, uint16_t error) {
    return context->observer.notifyCommBrokenEx(context->observer.context, connId,
                                                static_cast<int16_t>(error));
}

// The proxy is gone while the context still has a connection: reported once per connection.
uint16_t reportProxyLost(QXA_Comm_PL_ConnContext *context, int32_t connId) {
    if (context->proxyLostReported != 0) return QXA_ERR_COMM_FATAL;
    context->proxyLostReported = 1;
    QXA_LOG_ERROR(kComm, "connection proxy is no longer registered (connId = %d)\n", connId);
    return reportBroken(context, connId, QXA_ERR_COMM_FATAL);
}

// Asks the proxy's init for the connection object and keeps a global reference to it in the
// context: 0, 0x11 when a Java string or the reference cannot be made, the code of a Java
// exception, or 0x10 when init answered no object.
uint16_t makeConnection(JNIEnv *env, const ProxyHold &hold, jobject proxy,
                        const QXA_Comm_PL_ConnParams &params, QXA_Comm_PL_ConnContext *context) {
    bool failedProxy = false, failedCredentials = false, failedAgent = false;
    LocalRef proxyText(env, makeString(env, params.proxy, &failedProxy));
    LocalRef credentials(env, makeString(env, params.proxyUsernamePassword, &failedCredentials));
    LocalRef userAgent(env, makeString(env, params.userAgent, &failedAgent));
    if (failedProxy || failedCredentials || failedAgent) return QXA_ERR_NO_MEMORY;
    LocalRef connection(
        env, env->CallObjectMethod(proxy, hold.id(&MethodIds::init), proxyText.get(),
                                   static_cast<jint>(params.proxyAuthLevel), credentials.get(),
                                   userAgent.get(),
                                   static_cast<jboolean>(params.isHttpsMandatory != 0)));
    const uint16_t code = javaFailure(env);
    if (code != 0) return code;
    if (connection.get() == nullptr) {
        QXA_LOG_ERROR(kComm, "QXA_Comm_PL_Conn_init: the proxy made no connection object\n");
        return QXA_ERR_FAILURE;
    }
    context->connection = env->NewGlobalRef(connection.get());
    return context->connection != nullptr ? 0 : QXA_ERR_NO_MEMORY;
}

// Calls the proxy's term on the context's connection object (a Java failure is cleared) and
// drops the context's reference to it.
void endConnection(JNIEnv *env, const ProxyHold &hold, QXA_Comm_PL_ConnContext *context) {
    if (jobject proxy = hold.with(&MethodIds::term); proxy != nullptr) {
        env->CallVoidMethod(proxy, hold.id(&MethodIds::term), context->connection);
        dropJavaFailure(env);
    }
    if (context->connection == nullptr) return;
    if (env != nullptr) {
        env->DeleteGlobalRef(context->connection);
    } else {
        QXA_LOG_ERROR(kComm, "no JNI environment: the connection object is not released\n");
    }
    context->connection = nullptr;
}

}  // namespace

extern "C" {

uint16_t QXA_Comm_PL_Conn_init(QXA_Comm_PL_ConnContext **outConnContext,
                               const QXA_CommObserver *observer,
                               const QXA_Comm_PL_ConnParams *connParams) {
    QXA_ASSERT(observer != nullptr);
    QXA_LOG_VERBOSE(kComm, "+QXA_Comm_PL_Conn_init\n");
    if (outConnContext == nullptr) return QXA_ERR_INVALID_ARG;
    *outConnContext = nullptr;
    JNIEnv *env = JNU_GetEnv();
    ProxyHold hold(env);
    jobject proxy = hold.with(&MethodIds::init);
    if (proxy == nullptr) {
        QXA_LOG_ERROR(kComm, "QXA_Comm_PL_Conn_init: no connection proxy is registered\n");
        return QXA_ERR_NO_CONTEXT;
    }
    auto *context =
        static_cast<QXA_Comm_PL_ConnContext *>(QXA_PL_malloc(sizeof(QXA_Comm_PL_ConnContext)));
    if (context == nullptr) return QXA_ERR_NO_MEMORY;
    memset(context, 0, sizeof *context);
    context->observer = *observer;

    const QXA_Comm_PL_ConnParams none{};
    const QXA_Comm_PL_ConnParams &params = connParams != nullptr ? *connParams : none;
    uint16_t result = makeConnection(env, hold, proxy, params, context);
    if (result == 0) {
        *outConnContext = context;
        result = context->observer.notifyCommInit(context->observer.context);
        if (result != 0) {
            // The caller gives up on a context whose creation failed: end the connection object
            // here, or it and its reference would never be released.
            *outConnContext = nullptr;
            endConnection(env, hold, context);
        }
    }
    if (result != 0) QXA_PL_free(context);
    QXA_LOG_VERBOSE(kComm, "-QXA_Comm_PL_Conn_init\n");
    return result;
}

uint16_t QXA_Comm_PL_Conn_open(QXA_Comm_PL_ConnContext *connContext, int32_t *outConnId,
                               const char *url) {
    if (connContext == nullptr || outConnId == nullptr || url == nullptr)
        return QXA_ERR_INVALID_ARG;
    *outConnId = -1;
    JNIEnv *env = JNU_GetEnv();
    ProxyHold hold(env);
    jobject proxy = hold.with(&MethodIds::open);
    if (proxy == nullptr) {
        *outConnId = QXA_COMM_PL_FAILED_OPEN_ID;
        return reportProxyLost(connContext, QXA_COMM_PL_FAILED_OPEN_ID);
    }
    bool failed = false;
    LocalRef urlText(env, makeString(env, url, &failed));
    if (failed) return QXA_ERR_NO_MEMORY;

    const jint id = env->CallIntMethod(proxy, hold.id(&MethodIds::open), urlText.get(),
                                       connContext->connection);
    const uint16_t code = javaFailure(env);
    uint16_t result;
    if (code != 0) {
        *outConnId = QXA_COMM_PL_FAILED_OPEN_ID;
        QXA_LOG_VERBOSE(kComm, "calling notifyCommBrokenEx...\n");
        result = reportBroken(connContext, QXA_COMM_PL_FAILED_OPEN_ID, code);
    } else {
        *outConnId = id;
        QXA_LOG_VERBOSE(kComm, "calling notifyCommOpen...\n");
        result = connContext->observer.notifyCommOpen(connContext->observer.context, id);
    }
    QXA_LOG_VERBOSE(kComm, "-QXA_Comm_PL_Conn_open (result=0x%x)\n", result);
    return result;
}

uint16_t QXA_Comm_PL_Conn_send(QXA_Comm_PL_ConnContext *connContext, int32_t connId,
                               const uint8_t *bytes, int32_t length) {
    if (connContext == nullptr || length < 0 || (bytes == nullptr && length != 0)) {
        return QXA_ERR_INVALID_ARG;
    }
    QXA_LOG_VERBOSE(kComm, "+QXA_Comm_PL_Conn_send connId %d\n", connId);
    JNIEnv *env = JNU_GetEnv();
    ProxyHold hold(env);
    jobject proxy = hold.with(&MethodIds::send);
    if (proxy == nullptr) return reportProxyLost(connContext, connId);
    LocalRef array(env, makeArray(env, length));
    if (array.get() == nullptr) return QXA_ERR_NO_MEMORY;
    if (length != 0) {
        env->SetByteArrayRegion(array.get(), 0, length, reinterpret_cast<const jbyte *>(bytes));
    }

    env->CallVoidMethod(proxy, hold.id(&MethodIds::send), array.get(), connContext->connection);
    const uint16_t code = javaFailure(env);
    if (code != 0) {
        QXA_LOG_VERBOSE(kComm, "calling notifyCommBroken...\n");
        return reportBroken(connContext, connId, code);
    }
    QXA_LOG_VERBOSE(kComm, "calling notifyTransport...\n");
    return connContext->observer.notifyTransport(connContext->observer.context, connId);
}

uint16_t QXA_Comm_PL_Conn_receive(QXA_Comm_PL_ConnContext *connContext, int32_t connId,
                                  uint8_t *buffer, int32_t bufferSize, int32_t *outLength) {
    if (connContext == nullptr || buffer == nullptr || bufferSize <= 0 || outLength == nullptr) {
        return QXA_ERR_INVALID_ARG;
    }
    JNIEnv *env = JNU_GetEnv();
    ProxyHold hold(env);
    jobject proxy = hold.with(&MethodIds::receive);
    if (proxy == nullptr) {
        *outLength = -1;
        return reportProxyLost(connContext, connId);
    }
    // One Java array per connection, not one per receive: a download makes thousands of them.
    jbyteArray array = receiveArrayOf(env, connContext, bufferSize);
    if (array == nullptr) return QXA_ERR_NO_MEMORY;

    const jint count =
        env->CallIntMethod(proxy, hold.id(&MethodIds::receive), array, connContext->connection);
    uint16_t code = javaFailure(env);
    if (code == 0 && count <= 0) {
        // The peer closed before the message was whole: never a success.
        code = QXA_ERR_COMM_NOT_FATAL;
    } else if (code == 0 && count > bufferSize) {
        QXA_LOG_ERROR(kComm, "receive answered %d bytes for a buffer of %d\n", count, bufferSize);
        code = QXA_ERR_FAILURE;
    }
    if (code != 0) {
        *outLength = -1;
        QXA_LOG_VERBOSE(kComm, "calling notifyCommBrokenEx...\n");
        return reportBroken(connContext, connId, code);
    }
    QXA_LOG_VERBOSE(kComm, "*outDataLen = %d\n", count);
    env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte *>(buffer));
    *outLength = count;
    QXA_LOG_VERBOSE(kComm, "calling notifyTransport...\n");
    return connContext->observer.notifyTransport(connContext->observer.context, connId);
}

void QXA_Comm_PL_Conn_close(QXA_Comm_PL_ConnContext *connContext, int32_t connId) {
    QXA_ASSERT(connContext != nullptr);
    JNIEnv *env = JNU_GetEnv();
    ProxyHold hold(env);
    if (jobject proxy = hold.with(&MethodIds::close); proxy != nullptr) {
        env->CallVoidMethod(proxy, hold.id(&MethodIds::close), connContext->connection);
        dropJavaFailure(env);
    }
    connContext->proxyLostReported = 0;
    connContext->observer.notifyCommClosed(connContext->observer.context, connId);
    QXA_LOG_VERBOSE(kComm, "-QXA_Comm_PL_Conn_close (connId = %d)\n", connId);
}

uint16_t QXA_Comm_PL_Conn_term(QXA_Comm_PL_ConnContext *connContext) {
    if (connContext == nullptr) {
        QXA_LOG_VERBOSE(kComm, "QXA_Comm_PL_Conn_term was called with NULL context");
        return 0;
    }
    JNIEnv *env = JNU_GetEnv();
    {
        ProxyHold hold(env);
        endConnection(env, hold, connContext);
    }
    if (connContext->receiveArray != nullptr) env->DeleteGlobalRef(connContext->receiveArray);
    auto *const terminated = connContext->observer.notifyCommTerminated;
    void *const observerContext = connContext->observer.context;
    QXA_PL_free(connContext);
    return terminated != nullptr ? terminated(observerContext) : 0;
}

JNIEXPORT void JNICALL Java_com_tallgrass_qxa_comm_CommConnProxy_initIDs(JNIEnv *env, jclass cls) {
    struct Lookup {
        jmethodID MethodIds::*slot;
        const char *name;
        const char *signature;
    };
    static constexpr Lookup kLookups[] = {
        {&MethodIds::init, "init",
         "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Z)"
         "Lcom/tallgrass/qxa/comm/CommRawConnection;"},
        {&MethodIds::open, "open",
         "(Ljava/lang/String;Lcom/tallgrass/qxa/comm/CommRawConnection;)I"},
        {&MethodIds::send, "send", "([BLcom/tallgrass/qxa/comm/CommRawConnection;)V"},
        {&MethodIds::receive, "receive", "([BLcom/tallgrass/qxa/comm/CommRawConnection;)I"},
        {&MethodIds::close, "close", "(Lcom/tallgrass/qxa/comm/CommRawConnection;)V"},
        {&MethodIds::term, "term", "(Lcom/tallgrass/qxa/comm/CommRawConnection;)V"},
    };
    MethodIds found;
    for (const Lookup &lookup : kLookups) {
        jmethodID id = env->GetMethodID(cls, lookup.name, lookup.signature);
        if (id == nullptr) break;  // the lookup error stays pending for the Java caller
        found.*lookup.slot = id;
    }
    std::lock_guard lock(g_registrationLock);
    g_methods = found;
}

JNIEXPORT void JNICALL Java_com_tallgrass_qxa_comm_CommConnProxy_initInstance(JNIEnv *env,
                                                                              jobject instance) {
    jobject added = env->NewGlobalRef(instance);
    jobject previous;
    {
        std::lock_guard lock(g_registrationLock);
        previous = g_proxy;
        g_proxy = added;
    }
    if (previous != nullptr) env->DeleteGlobalRef(previous);
}

JNIEXPORT void JNICALL Java_com_tallgrass_qxa_comm_CommConnProxy_destroyInstance(JNIEnv *env,
                                                                                 jobject) {
    jobject previous;
    {
        std::lock_guard lock(g_registrationLock);
        previous = g_proxy;
        g_proxy = nullptr;
    }
    if (previous != nullptr) env->DeleteGlobalRef(previous);
}

}  // extern "C"
