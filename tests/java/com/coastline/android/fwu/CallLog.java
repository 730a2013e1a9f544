// The record that the firmware-update client's Java fixtures keep of the calls they receive, and
// the one place where a call can be made to throw: a test names the method in throwIn.
package com.coastline.android.fwu;

final class CallLog {
    private final StringBuilder calls = new StringBuilder();
    volatile String throwIn;

    synchronized void enter(String method, Object... args) {
        if (calls.length() > 0) calls.append(' ');
        calls.append(method).append('(');
        for (int i = 0; i < args.length; i++) {
            if (i > 0) calls.append(',');
            calls.append(args[i]);
        }
        calls.append(')');
        if (method.equals(throwIn)) throw new IllegalStateException("scripted failure of " + method);
    }

    /** The calls so far, e.g. "getDeviceId() acuqireWakeLock(3)", and forgets them. */
    synchronized String take() {
        String all = calls.toString();
        calls.setLength(0);
        return all;
    }
}
