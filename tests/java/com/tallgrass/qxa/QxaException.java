// The engine's Java exception: its message is an engine result code written in decimal.
package com.tallgrass.qxa;

public class QxaException extends Exception {
    private static final long serialVersionUID = 1L;

    public QxaException(String message) {
        super(message);
    }

    public QxaException(int code) {
        super(Integer.toString(code));
    }
}
