// A connection proxy for tests of the native layer's failure handling: on top of the real proxy it
// can throw from any of its six methods with a given message, answer receive with a given count,
// make no connection object, or end its own registration in the middle of a send.
package com.tallgrass.qxa.comm;

import com.tallgrass.qxa.QxaException;

public class FaultyCommConnProxy extends CommConnProxy {
    /** The method that throws ("init", "open", ...), or null. */
    public volatile String throwIn;
    public volatile String message;
    /** When set, receive answers this count instead of reading. */
    public volatile boolean fakeReceive;
    public volatile int receiveCount;
    public volatile boolean noConnection;
    public volatile boolean destroyInSend;
    /** The method names called, in order, separated by spaces. */
    public final StringBuilder calls = new StringBuilder();

    private void enter(String method) throws QxaException {
        calls.append(calls.length() == 0 ? "" : " ").append(method);
        if (method.equals(throwIn)) throw new QxaException(message);
    }

    private void enterQuietly(String method) {
        calls.append(calls.length() == 0 ? "" : " ").append(method);
        if (method.equals(throwIn)) throw new IllegalStateException(message);
    }

    @Override
    public CommRawConnection init(String proxy, int proxyAuthLevel, String proxyUsernamePassword,
            String userAgent, boolean isHttpsMandatory) throws QxaException {
        enter("init");
        if (noConnection) return null;
        return super.init(proxy, proxyAuthLevel, proxyUsernamePassword, userAgent,
                isHttpsMandatory);
    }

    @Override
    public int open(String url, CommRawConnection connection) throws QxaException {
        enter("open");
        return super.open(url, connection);
    }

    @Override
    public void send(byte[] bytes, CommRawConnection connection) throws QxaException {
        enter("send");
        if (destroyInSend) destroyInstance();
        super.send(bytes, connection);
    }

    @Override
    public int receive(byte[] buffer, CommRawConnection connection) throws QxaException {
        enter("receive");
        if (fakeReceive) return receiveCount;
        return super.receive(buffer, connection);
    }

    @Override
    public void close(CommRawConnection connection) {
        enterQuietly("close");
        super.close(connection);
    }

    @Override
    public void term(CommRawConnection connection) {
        enterQuietly("term");
        super.term(connection);
    }
}
