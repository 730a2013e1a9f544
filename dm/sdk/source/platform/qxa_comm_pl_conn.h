/*
 * The platform connection layer: the engine has no sockets of its own, so every HTTP connection is
 * opened, written, read and closed by a Java object of class com.tallgrass.qxa.comm.CommConnProxy
 * that the Java service registers with the library through the three natives below. The HTTP
 * client calls the six QXA_Comm_PL_Conn_ operations on the engine thread; each calls one Java
 * method of the registered proxy and reports the outcome through the caller's QXA_CommObserver,
 * synchronously, before it returns.
 *
 * Registration: the natives run on any Java thread and take the registration lock; every operation
 * takes a local reference to the registered proxy under that lock, so a proxy destroyed while an
 * operation runs stays alive until the operation ends. A connection whose proxy is gone is reported
 * broken once (0x6302); close and term still report and free.
 */
#pragma once

#include <jni.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A connection observer: eight words in this order. Every callback returns an engine result and
 * gets the observer's context word first. The DM session passes context 1, the download client 2;
 * the HTTP client hands the layer an observer of its own whose context is its HTTP context.
 */
typedef struct QXA_CommObserver {
    void *context;
    /* The connection layer context exists; the caller may open. */
    uint16_t (*notifyCommInit)(void *context);
    /* The connection connId is open; the caller may send. */
    uint16_t (*notifyCommOpen)(void *context, int32_t connId);
    /* Bytes were sent, or bytes were received, on connId. */
    uint16_t (*notifyTransport)(void *context, int32_t connId);
    /* The connection broke; isFatal is 0 or 1. The layer never reports through it (may be null). */
    uint16_t (*notifyCommBroken)(void *context, int32_t connId, int32_t isFatal);
    /* The connection or the exchange failed with an engine error code. */
    uint16_t (*notifyCommBrokenEx)(void *context, int32_t connId, int16_t error);
    /* The connection was closed. */
    uint16_t (*notifyCommClosed)(void *context, int32_t connId);
    /* The connection layer context was ended; the caller may free its own context. */
    uint16_t (*notifyCommTerminated)(void *context);
} QXA_CommObserver;

/* What init gets. The texts are borrowed for the duration of the call; connTimeoutMS is not
 * passed to Java. */
typedef struct QXA_Comm_PL_ConnParams {
    const char *proxy;
    const char *userAgent;
    int32_t proxyAuthLevel;
    const char *proxyUsernamePassword; /* Base64 of "user:password", or null */
    int32_t connTimeoutMS;
    int32_t isHttpsMandatory;
} QXA_Comm_PL_ConnParams;

/* One per HTTP context, made by QXA_Comm_PL_Conn_init and freed by QXA_Comm_PL_Conn_term. */
typedef struct QXA_Comm_PL_ConnContext {
    QXA_CommObserver observer; /* copy of init's observer */
    jobject connection;        /* global reference to the CommRawConnection made by init */
    /* Set once the loss of the proxy has been reported for the current connection: later opens,
     * sends and receives return 0x6302 without a second report. Cleared by close. */
    int32_t proxyLostReported;
    /* Global reference to the Java array the receives read into, reused while the caller's
     * buffer size stays receiveLength (Java reads up to the array's length); null before the first
     * receive. Dropped by term. */
    jbyteArray receiveArray;
    int32_t receiveLength;
} QXA_Comm_PL_ConnContext;

/* Results of the layer besides the observer's own: QXA_ERR_NO_CONTEXT for an init without a
 * registered proxy, QXA_ERR_COMM_FATAL when the proxy was destroyed during a connection,
 * QXA_ERR_COMM_NOT_FATAL when the peer closed before the message was whole. */
/* The connection id reported for an open that the Java side refused. */
#define QXA_COMM_PL_FAILED_OPEN_ID 999

/*
 * Creates the context, asks the proxy's init for a connection object and calls notifyCommInit
 * (with *outConnContext already set), whose result is the result. A null observer is an invariant
 * violation; a null params passes nulls and zeros. On any non-zero result no context is left:
 * *outConnContext is null and whatever init made is released (the connection object ended when a
 * failing notifyCommInit refused it). 0x12 without a registered proxy or JNI environment; 0x11 when
 * memory, a Java string or a reference cannot be had; a Java exception's code (0x10 when its
 * message is no code, or "0"); 0x10 when the proxy answers no connection object.
 */
uint16_t QXA_Comm_PL_Conn_init(QXA_Comm_PL_ConnContext **outConnContext,
                               const QXA_CommObserver *observer,
                               const QXA_Comm_PL_ConnParams *connParams);
/*
 * Opens the connection to url (scheme, "://", host and port) and calls notifyCommOpen(id), or, when
 * the Java open throws, sets *outConnId to 999 and calls notifyCommBrokenEx(999, code); the result
 * is the callback's. *outConnId is -1 first. 0x11 (no callback) when the Java string cannot be
 * made.
 */
uint16_t QXA_Comm_PL_Conn_open(QXA_Comm_PL_ConnContext *connContext, int32_t *outConnId,
                               const char *url);
/* Writes all length bytes and calls notifyTransport, or notifyCommBrokenEx with the Java code;
 * the result is the callback's. 0x11 (no callback) when the Java array cannot be made. */
uint16_t QXA_Comm_PL_Conn_send(QXA_Comm_PL_ConnContext *connContext, int32_t connId,
                               const uint8_t *bytes, int32_t length);
/*
 * Reads up to bufferSize bytes into buffer, sets *outLength to the count and calls notifyTransport.
 * A Java exception gives its code; a count of 0 or less (the peer closed before the message was
 * whole) gives 0x6303; a count above bufferSize is refused with 0x10: each sets *outLength to -1
 * and calls notifyCommBrokenEx with that code. The result is the callback's; 0x11 (no callback)
 * when the Java array cannot be made.
 */
uint16_t QXA_Comm_PL_Conn_receive(QXA_Comm_PL_ConnContext *connContext, int32_t connId,
                                  uint8_t *buffer, int32_t bufferSize, int32_t *outLength);
/* Closes the connection (a Java exception is cleared) and calls notifyCommClosed. A null context
 * is an invariant violation. */
void QXA_Comm_PL_Conn_close(QXA_Comm_PL_ConnContext *connContext, int32_t connId);
/* Ends the connection object (a Java exception is cleared), frees the context and then calls
 * notifyCommTerminated when set; its result is the result. A null context logs and gives 0. */
uint16_t QXA_Comm_PL_Conn_term(QXA_Comm_PL_ConnContext *connContext);

/* Natives of com.tallgrass.qxa.comm.CommConnProxy. initIDs looks up the six method ids on the
 * class (init, open, send, receive, close, term) and stops at the first that fails; initInstance
 * registers the instance (replacing an earlier one); destroyInstance ends the registration. */
JNIEXPORT void JNICALL Java_com_tallgrass_qxa_comm_CommConnProxy_initIDs(JNIEnv *env, jclass cls);
JNIEXPORT void JNICALL Java_com_tallgrass_qxa_comm_CommConnProxy_initInstance(JNIEnv *env,
                                                                              jobject instance);
JNIEXPORT void JNICALL Java_com_tallgrass_qxa_comm_CommConnProxy_destroyInstance(JNIEnv *env,
                                                                                 jobject instance);

#ifdef __cplusplus
}
#endif
