// The hosting service's Java logger, as the engine's log output sees it: three natives that bind
// and unbind it, and the static logMsg method that receives each finished line with its level.
// This stand-in keeps the lines so that tests can read them back.
package com.tallgrass.qxa.log;

import java.util.ArrayList;
import java.util.List;

public final class QxaAgnosticLog {
    private static final List<String> received = new ArrayList<>();
    private static final List<String> threads = new ArrayList<>();
    private static volatile boolean failNext;

    private QxaAgnosticLog() {}

    public static native void initIDs();

    public static native void terminate();

    public static native boolean isRls();

    /** Receives one line: the engine's level (1 error ... 6 verbose) and the text. */
    public static void logMsg(int level, String text) {
        synchronized (received) {
            if (failNext) {
                failNext = false;
                throw new IllegalStateException("logger failure requested by the test");
            }
            received.add(level + "|" + text);
            threads.add(Thread.currentThread().getName());
        }
    }

    /** Lines received so far as "level|text", oldest first; the store is emptied. */
    public static String[] takeLines() {
        synchronized (received) {
            String[] out = received.toArray(new String[0]);
            received.clear();
            threads.clear();
            return out;
        }
    }

    /** Names of the Java threads that delivered the lines not yet taken. */
    public static String[] threadNames() {
        synchronized (received) {
            return threads.toArray(new String[0]);
        }
    }

    /** Makes the next logMsg call throw instead of storing its line. */
    public static void failNextCall() {
        failNext = true;
    }
}
