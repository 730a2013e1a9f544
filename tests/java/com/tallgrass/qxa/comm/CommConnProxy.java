// The connection proxy that the Java service registers with the native library: the library calls
// its six methods to make a connection object, open it, send, receive, close and end it. The
// natives register the method ids (initIDs) and this instance (initInstance, destroyInstance).
package com.tallgrass.qxa.comm;

import com.tallgrass.qxa.QxaException;

public class CommConnProxy {
    public static native void initIDs();

    public native void initInstance();

    public native void destroyInstance();

    public CommRawConnection init(String proxy, int proxyAuthLevel, String proxyUsernamePassword,
            String userAgent, boolean isHttpsMandatory) throws QxaException {
        return new CommRawConnection(
                proxy, proxyAuthLevel, proxyUsernamePassword, userAgent, isHttpsMandatory);
    }

    public int open(String url, CommRawConnection connection) throws QxaException {
        return connection.open(url);
    }

    public void send(byte[] bytes, CommRawConnection connection) throws QxaException {
        connection.send(bytes);
    }

    public int receive(byte[] buffer, CommRawConnection connection) throws QxaException {
        return connection.receive(buffer);
    }

    public void close(CommRawConnection connection) {
        connection.close();
    }

    public void term(CommRawConnection connection) {
        connection.term();
    }
}
