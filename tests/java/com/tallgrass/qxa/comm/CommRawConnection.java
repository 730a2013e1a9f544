// The Java side's connection object in tests: one TCP socket to the host and port of the URL that
// open gets, with the connect and read time-outs that the test sets. It keeps what init was given
// so that a test can check what the native layer passed. Failures throw QxaException with the
// engine code in decimal: 25347 for a refusal, a time-out or any other socket failure.
package com.tallgrass.qxa.comm;

import com.tallgrass.qxa.QxaException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.Socket;

public class CommRawConnection {
    /** The code of a refused, timed-out or failed socket operation (0x6303). */
    public static final int COMM_FAILED = 25347;

    public static volatile int connectTimeoutMs = 2000;
    public static volatile int readTimeoutMs = 2000;
    private static int nextId = 1;

    public final String proxy;
    public final int proxyAuthLevel;
    public final String proxyUsernamePassword;
    public final String userAgent;
    public final boolean isHttpsMandatory;
    public String lastUrl;
    public int opens;
    public int closes;
    /** How many different arrays receive was handed (the same array again counts once). */
    public int receiveArrays;
    private byte[] lastReceiveArray;
    public boolean terminated;

    private Socket socket;
    private InputStream in;
    private OutputStream out;

    CommRawConnection(String proxy, int proxyAuthLevel, String proxyUsernamePassword,
            String userAgent, boolean isHttpsMandatory) {
        this.proxy = proxy;
        this.proxyAuthLevel = proxyAuthLevel;
        this.proxyUsernamePassword = proxyUsernamePassword;
        this.userAgent = userAgent;
        this.isHttpsMandatory = isHttpsMandatory;
    }

    private static synchronized int newId() {
        return nextId++;
    }

    int open(String url) throws QxaException {
        lastUrl = url;
        opens++;
        String rest;
        int port;
        if (url.startsWith("http://")) {
            rest = url.substring(7);
            port = 80;
        } else if (url.startsWith("https://")) {
            rest = url.substring(8);
            port = 443;
        } else {
            throw new QxaException(COMM_FAILED);
        }
        String host = rest;
        int colon = rest.lastIndexOf(':');
        try {
            if (colon >= 0) {
                host = rest.substring(0, colon);
                port = Integer.parseInt(rest.substring(colon + 1));
            }
            Socket s = new Socket();
            try {
                s.setTcpNoDelay(true);
                s.connect(new InetSocketAddress(host, port), connectTimeoutMs);
                s.setSoTimeout(readTimeoutMs);
            } catch (IOException e) {
                s.close();
                throw e;
            }
            socket = s;
            in = s.getInputStream();
            out = s.getOutputStream();
        } catch (IOException | NumberFormatException e) {
            throw new QxaException(COMM_FAILED);
        }
        return newId();
    }

    void send(byte[] bytes) throws QxaException {
        if (out == null) throw new QxaException(COMM_FAILED);
        try {
            out.write(bytes);
            out.flush();
        } catch (IOException e) {
            throw new QxaException(COMM_FAILED);
        }
    }

    int receive(byte[] buffer) throws QxaException {
        if (buffer != lastReceiveArray) {
            receiveArrays++;
            lastReceiveArray = buffer;
        }
        if (in == null) throw new QxaException(COMM_FAILED);
        try {
            return in.read(buffer);
        } catch (IOException e) {
            throw new QxaException(COMM_FAILED);
        }
    }

    void close() {
        closes++;
        if (socket != null) {
            try {
                socket.close();
            } catch (IOException e) {
                // nothing more to release
            }
        }
        socket = null;
        in = null;
        out = null;
    }

    void term() {
        close();
        terminated = true;
    }
}
