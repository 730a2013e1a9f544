// The Java service of the firmware-update road tests: it loads the shipped client library, registers
// the connection proxy and the Utils, AlarmHandler and Ipl objects in the order the service does,
// starts the client on a working directory through ClientService and keeps every user-interface
// event the client sends back, in ClientService's text form ("70c 2=4194304 fb9=2"), so that a test
// can wait for the next one of an id with a deadline. Events are encoded with ClientService's codec.
package com.coastline.android.fwu;

import com.tallgrass.qxa.comm.CommConnProxy;
import com.tallgrass.qxa.comm.CommRawConnection;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

public class RoadHost {
    public final Utils utils = new Utils();
    public final AlarmHandler alarms = new AlarmHandler();
    public final Ipl ipl = new Ipl();
    // The service's recvEvent, and the same event kept here in arrival order for the waits below.
    public final ClientService service = new ClientService() {
        @Override
        public void recvEvent(byte[] bytes) {
            super.recvEvent(bytes);
            received(bytes);
        }
    };
    public final CommConnProxy proxy = new CommConnProxy();

    private final List<String> events = new ArrayList<>();
    private int cursor;
    private FileOutputStream eventFile;

    /** Loads the library through this class's loader, so that its natives bind to the fixtures. */
    public static void load(String libraryPath) {
        System.load(libraryPath);
    }

    /** The connection fixture's read time-out (a stalled server must not end the download). */
    public static void setReadTimeout(int ms) {
        CommRawConnection.readTimeoutMs = ms;
    }

    /**
     * Registers the proxy and the three service objects, then starts the client on the directory.
     * Every event received is also appended, one line each, to eventLog when it is not null.
     */
    public void start(String workingDirectory, String eventLog) throws IOException {
        if (eventLog != null) eventFile = new FileOutputStream(eventLog, true);
        CommConnProxy.initIDs();
        proxy.initInstance();
        utils.initN();
        alarms.initN();
        ipl.initN();
        service.initEngine(workingDirectory);
    }

    public void stop() {
        service.destroyEngine();
    }

    /** Sends an event: values as (id, kind, value) triples, the value an Integer, String or byte[]. */
    public void send(int id, Object... values) {
        service.ipcSendEvent(ClientService.encode(event(id, values)));
    }

    /** The event of an id and (id, kind, value) triples, for ClientService's codec. */
    public static ClientService.Event event(int id, Object... values) {
        if (values.length % 3 != 0) throw new IllegalArgumentException("values come in triples");
        ClientService.Event event = new ClientService.Event(id);
        for (int i = 0; i < values.length; i += 3) {
            int valueId = (Integer) values[i];
            int kind = (Integer) values[i + 1];
            Object value = values[i + 2];
            if (kind == ClientService.KIND_INT) {
                event.values.add(ClientService.Value.ofInt(valueId, (Integer) value));
            } else if (kind == ClientService.KIND_STR) {
                event.values.add(ClientService.Value.ofText(valueId, (String) value));
            } else {
                event.values.add(ClientService.Value.ofBytes(valueId, (byte[]) value));
            }
        }
        return event;
    }

    private void received(byte[] data) {
        String line;
        try {
            line = ClientService.decode(data).toString();
        } catch (IllegalArgumentException e) {
            line = "bad " + data.length + " bytes";
        }
        synchronized (this) {
            events.add(line);
            notifyAll();
        }
        FileOutputStream file = eventFile;
        if (file != null) {
            try {
                synchronized (file) {
                    file.write((line + "\n").getBytes(StandardCharsets.UTF_8));
                    file.flush();
                }
            } catch (IOException e) {
                // The in-memory record is what the tests read first; the file is for the parent.
            }
        }
    }

    /**
     * Waits for the next event with the id after the last one taken; returns its text and moves
     * past it, or returns null (nothing taken) when none comes within the time.
     */
    public synchronized String await(int id, long timeoutMs) throws InterruptedException {
        String prefix = Integer.toHexString(id);
        long end = System.currentTimeMillis() + timeoutMs;
        for (int scanned = cursor;; ) {
            for (; scanned < events.size(); scanned++) {
                String line = events.get(scanned);
                if (line.equals(prefix) || line.startsWith(prefix + " ")) {
                    cursor = scanned + 1;
                    return line;
                }
            }
            long left = end - System.currentTimeMillis();
            if (left <= 0) return null;
            wait(left);
        }
    }

    /** Waits until at least count events have come in all; false on time-out. */
    public synchronized boolean awaitCount(int count, long timeoutMs) throws InterruptedException {
        long end = System.currentTimeMillis() + timeoutMs;
        while (events.size() < count) {
            long left = end - System.currentTimeMillis();
            if (left <= 0) return false;
            wait(left);
        }
        return true;
    }

    /** Every event received so far, one per line. */
    public synchronized String all() {
        return String.join("\n", events);
    }

    /** The events after the last one taken by await, one per line, and moves past them. */
    public synchronized String takeRest() {
        String rest = String.join("\n", events.subList(cursor, events.size()));
        cursor = events.size();
        return rest;
    }
}
