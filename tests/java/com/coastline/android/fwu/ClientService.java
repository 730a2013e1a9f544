// The firmware-update service as the client library sees it: the three natives, the "recvEvent"
// method the library calls with the bytes of each user-interface event, and its own codec of the
// event bytes, written from the byte format and independent of the library's.
//
// API (kept small; the multi-phase host builds on it):
//   initEngine(dir), ipcSendEvent(bytes), destroyEngine()  the natives, called as the service does
//   send(text)                 encodes an event written as text (below) and calls ipcSendEvent
//   encode(event) / decode(bytes)   the codec; decode throws IllegalArgumentException on bad bytes
//   Event.parse(text), Event.toString()   the text form
//   waitFor(eventId, millis)   the first received event with this id (null after the time-out)
//   count(eventId), takeReceived()   what recvEvent got: a count, or the text of all (then forgotten)
//   largestEventLength, malformedEvents   the longest byte array received, and arrays that did not decode
//   recvDelayMillis            recvEvent sleeps this long before it records (holds the queue thread)
//   listener                   when set, recvEvent hands it each event's bytes (on the queue thread)
//
// Text form of an event: its id in hexadecimal, then per value "<id in hex>=<value>", separated by
// single blanks; a value is a decimal integer, a string in single quotes (no quote inside; ''
// also stands for a value without string) or a byte string as '#' and hexadecimal digits. Example:
// "80c 1d=2 1a='Update?' 1b=30 1c=1". Received events are written in the same form.
//
// Event bytes: 32-bit big-endian fields: event id, value count, then per value its id, its kind
// (1 integer, 2 string, 3 byte string) and, by kind, the integer or a byte count and the bytes.
package com.coastline.android.fwu;

import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.BufferUnderflowException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

public class ClientService {
    public native void initEngine(String workingDirectory);

    public native void ipcSendEvent(byte[] event);

    public native void destroyEngine();

    public static final int KIND_INT = 1;
    public static final int KIND_STR = 2;
    public static final int KIND_BIN = 3;

    /** One typed value of an event. */
    public static final class Value {
        public final int id;
        public final int kind;
        public final int integer;
        public final String text; // kind 2; null for a value without string
        public final byte[] bytes; // kind 3

        private Value(int id, int kind, int integer, String text, byte[] bytes) {
            this.id = id;
            this.kind = kind;
            this.integer = integer;
            this.text = text;
            this.bytes = bytes;
        }

        public static Value ofInt(int id, int value) {
            return new Value(id, KIND_INT, value, null, null);
        }

        public static Value ofText(int id, String text) {
            return new Value(id, KIND_STR, 0, text, null);
        }

        public static Value ofBytes(int id, byte[] bytes) {
            return new Value(id, KIND_BIN, 0, null, bytes);
        }

        @Override
        public String toString() {
            StringBuilder out = new StringBuilder(Integer.toHexString(id)).append('=');
            if (kind == KIND_INT) {
                out.append(integer);
            } else if (kind == KIND_STR) {
                out.append('\'').append(text != null ? text : "").append('\'');
            } else {
                out.append('#');
                for (byte b : bytes) out.append(String.format("%02x", b & 0xff));
            }
            return out.toString();
        }
    }

    /** An event: its id and its values in order. */
    public static final class Event {
        public final int id;
        public final List<Value> values = new ArrayList<>();

        public Event(int id) {
            this.id = id;
        }

        /** The first value with this id, or null. */
        public Value find(int valueId) {
            for (Value v : values) {
                if (v.id == valueId) return v;
            }
            return null;
        }

        public static Event parse(String text) {
            String[] parts = text.trim().split(" +(?=[0-9a-fA-F]+=|$)");
            Event event = new Event(Integer.parseUnsignedInt(parts[0], 16));
            for (int i = 1; i < parts.length; i++) {
                String part = parts[i];
                int eq = part.indexOf('=');
                int id = Integer.parseUnsignedInt(part.substring(0, eq), 16);
                String value = part.substring(eq + 1);
                if (value.startsWith("'")) {
                    if (value.length() < 2 || !value.endsWith("'")) {
                        throw new IllegalArgumentException("unterminated string in " + part);
                    }
                    String inner = value.substring(1, value.length() - 1);
                    event.values.add(Value.ofText(id, inner.isEmpty() ? null : inner));
                } else if (value.startsWith("#")) {
                    String hex = value.substring(1);
                    byte[] bytes = new byte[hex.length() / 2];
                    for (int b = 0; b < bytes.length; b++) {
                        bytes[b] = (byte) Integer.parseInt(hex.substring(2 * b, 2 * b + 2), 16);
                    }
                    event.values.add(Value.ofBytes(id, bytes));
                } else {
                    event.values.add(Value.ofInt(id, Integer.parseInt(value)));
                }
            }
            return event;
        }

        @Override
        public String toString() {
            StringBuilder out = new StringBuilder(Integer.toHexString(id));
            for (Value v : values) out.append(' ').append(v);
            return out.toString();
        }
    }

    public static byte[] encode(Event event) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        writeInt(out, event.id);
        writeInt(out, event.values.size());
        for (Value v : event.values) {
            writeInt(out, v.id);
            writeInt(out, v.kind);
            if (v.kind == KIND_INT) {
                writeInt(out, v.integer);
            } else {
                byte[] run = v.kind == KIND_STR
                        ? (v.text != null ? v.text.getBytes(StandardCharsets.UTF_8) : new byte[0])
                        : v.bytes;
                writeInt(out, run.length);
                out.write(run, 0, run.length);
            }
        }
        return out.toByteArray();
    }

    public static Event decode(byte[] bytes) {
        try {
            ByteBuffer in = ByteBuffer.wrap(bytes); // big-endian
            Event event = new Event(in.getInt());
            int count = in.getInt();
            for (int i = 0; i < count; i++) {
                int id = in.getInt();
                int kind = in.getInt();
                if (kind == KIND_INT) {
                    event.values.add(Value.ofInt(id, in.getInt()));
                    continue;
                }
                int length = in.getInt();
                if (length < 0 || length > in.remaining()) {
                    throw new IllegalArgumentException("byte run of " + length + " bytes");
                }
                byte[] run = new byte[length];
                in.get(run);
                if (kind == KIND_STR) {
                    String text = new String(run, StandardCharsets.UTF_8);
                    event.values.add(Value.ofText(id, text.isEmpty() ? null : text));
                } else if (kind == KIND_BIN) {
                    event.values.add(Value.ofBytes(id, run));
                } else {
                    throw new IllegalArgumentException("value kind " + kind);
                }
            }
            if (in.hasRemaining()) throw new IllegalArgumentException("bytes after the last value");
            return event;
        } catch (BufferUnderflowException e) {
            throw new IllegalArgumentException("event bytes end inside a field", e);
        }
    }

    private static void writeInt(ByteArrayOutputStream out, int value) {
        out.write(value >>> 24);
        out.write(value >>> 16);
        out.write(value >>> 8);
        out.write(value);
    }

    /** Encodes the event written as text and hands it to the library. */
    public void send(String text) {
        ipcSendEvent(encode(Event.parse(text)));
    }

    // ---- What the library sent -------------------------------------------------------------------

    private final List<Event> received = new ArrayList<>();
    public volatile int largestEventLength;
    public volatile int malformedEvents;
    public volatile int recvDelayMillis;
    public volatile java.util.function.Consumer<byte[]> listener;

    /** Called by the library on its queue thread with the bytes of one user-interface event. */
    public void recvEvent(byte[] bytes) {
        if (recvDelayMillis > 0) {
            try {
                Thread.sleep(recvDelayMillis);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        if (bytes.length > largestEventLength) largestEventLength = bytes.length;
        Event event;
        try {
            event = decode(bytes);
        } catch (IllegalArgumentException e) {
            malformedEvents++;
            return;
        }
        synchronized (received) {
            received.add(event);
            received.notifyAll();
        }
        java.util.function.Consumer<byte[]> hook = listener;
        if (hook != null) hook.accept(bytes);
    }

    public Event waitFor(int eventId, long millis) throws InterruptedException {
        long end = System.nanoTime() + millis * 1000000L;
        synchronized (received) {
            for (;;) {
                for (Event e : received) {
                    if (e.id == eventId) return e;
                }
                long left = (end - System.nanoTime()) / 1000000L;
                if (left <= 0) return null;
                received.wait(left);
            }
        }
    }

    public int count(int eventId) {
        synchronized (received) {
            int n = 0;
            for (Event e : received) n += e.id == eventId ? 1 : 0;
            return n;
        }
    }

    /** The received events in order, one per line, and forgets them. */
    public String takeReceived() {
        synchronized (received) {
            StringBuilder out = new StringBuilder();
            for (Event e : received) {
                if (out.length() > 0) out.append('\n');
                out.append(e);
            }
            received.clear();
            return out.toString();
        }
    }
}
