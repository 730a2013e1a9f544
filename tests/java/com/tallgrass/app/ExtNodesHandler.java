// The Java owner of external tree nodes: it registers leaves and Exec nodes with the native library
// by URI and id, and the engine calls back its read, write and exec while it processes a server
// command. In tests read answers from the scripted value, write collects the pieces it receives
// into a value of the announced total size, exec records its arguments; every call is recorded,
// results are scripted, and the method named in throwIn throws instead of answering.
package com.tallgrass.app;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;

public class ExtNodesHandler {
    public native void initExt();

    public native void termExt();

    public native boolean registerRead(String uri, int id);

    public native boolean registerWrite(String uri, int id);

    public native boolean registerExec(String uri, int id);

    /** What read serves (the whole value; read hands out the bytes from the offset on), or null. */
    public volatile byte[] value;
    public volatile int writeResult;
    public volatile int execResult;
    public volatile String throwIn;
    /** The value that the written pieces make up, each placed at its offset. */
    public volatile byte[] written;
    public volatile byte[] execData;
    public volatile String execCorrelator;

    private final StringBuilder calls = new StringBuilder();

    private synchronized void enter(String call, String method) {
        if (calls.length() > 0) calls.append(' ');
        calls.append(call);
        if (method.equals(throwIn)) throw new IllegalStateException("scripted failure of " + method);
    }

    public synchronized String takeCalls() {
        String all = calls.toString();
        calls.setLength(0);
        return all;
    }

    /** Sets the scripted value to the text's UTF-8 bytes. */
    public void setValue(String text) {
        value = text == null ? null : text.getBytes(StandardCharsets.UTF_8);
    }

    public String writtenText() {
        return written == null ? null : new String(written, StandardCharsets.UTF_8);
    }

    /**
     * Registers read and write ids on the leaf and an Exec id on the node from a thread of its own,
     * as the Java service does while the engine runs; the three results, e.g. "true true true".
     */
    public String registerFromThread(String leaf, int readId, int writeId, String node, int execId)
            throws InterruptedException {
        final String[] results = new String[1];
        Thread worker = new Thread(() -> {
            boolean read = readId == 0 || registerRead(leaf, readId);
            boolean write = writeId == 0 || registerWrite(leaf, writeId);
            boolean exec = node == null || registerExec(node, execId);
            results[0] = read + " " + write + " " + exec;
        }, "ext-nodes-registration");
        worker.start();
        worker.join();
        return results[0];
    }

    public byte[] read(int id, int offset) {
        enter("read(" + id + "," + offset + ")", "read");
        byte[] v = value;
        if (v == null) return null;
        return Arrays.copyOfRange(v, Math.min(offset, v.length), v.length);
    }

    public int write(int id, int offset, byte[] bytes, int totalSize) {
        enter("write(" + id + "," + offset + "," + bytes.length + "," + totalSize + ")", "write");
        byte[] w = written;
        if (w == null || w.length != totalSize || offset == 0) w = new byte[totalSize];
        System.arraycopy(bytes, 0, w, offset, bytes.length);
        written = w;
        return writeResult;
    }

    public int exec(int id, byte[] data, String correlator) {
        enter("exec(" + id + "," + data.length + "," + correlator + ")", "exec");
        execData = data;
        execCorrelator = correlator;
        return execResult;
    }
}
