// Test stand-in for the Java class that hosts the sharing engine: the engine's natives with their
// signatures, a loader for the native library, and a recorder callback ("([B)[B") that keeps every
// signal it receives, answers from a script set by the test and, when scripted to, hands a request
// to a native on another thread and waits for its reply, as a callback that posts work does.
package seabridge.meshon;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

public final class MeshonManager {
    public static native boolean SetSignalCb(Object callback, String methodName);
    public static native int UnsetSignalCb();
    public static native int Start(int argc, String arguments);
    public static native int Stop();
    public static native byte[] AppReg(byte[] m);
    public static native byte[] AppUnreg(byte[] m);
    public static native byte[] AppSetting(byte[] m);
    public static native byte[] AppStatus(byte[] m);
    public static native byte[] AutoAppHeartBeatNoack(byte[] m);
    public static native byte[] ManualNeighbor(byte[] m);
    public static native byte[] ManualProgress(byte[] m);
    public static native byte[] AddMeta(byte[] m);
    public static native byte[] DelMeta(byte[] m);
    public static native byte[] ResumeMeta(byte[] m);
    public static native byte[] PauseMeta(byte[] m);
    public static native byte[] CancelMeta(byte[] m);
    public static native byte[] SetStorage(byte[] m);
    public static native byte[] GetStorage(byte[] m);
    public static native byte[] SetChannel(byte[] m);
    public static native byte[] GetChannel(byte[] m);
    public static native byte[] DebugOut(byte[] m);
    public static native byte[] LocalProgressCompletedAck(byte[] m);
    public static native byte[] RemoteProgressCompletedAck(byte[] m);
    public static native byte[] ActiveApp(byte[] m);
    public static native byte[] InactiveApp(byte[] m);
    public static native byte[] GetEngineVersion(byte[] m);
    public static native byte[] ScanAPList(byte[] m);
    public static native byte[] SelectAPInfoAck(byte[] m);
    public static native byte[] ConnectedAP(byte[] m);
    public static native byte[] StreamingProgressNoti(byte[] m);
    public static native byte[] SendToTCPMsg(byte[] m);
    public static native byte[] RecvFromTCPMsgAck(byte[] m);
    public static native byte[] TCPMsgErrorAck(byte[] m);
    public static native byte[] ConnectDevice(byte[] m);
    public static native byte[] DisConnectDevice(byte[] m);
    public static native byte[] DeviceScanList(byte[] m);

    public static void loadNative(String path) {
        System.load(path);
    }

    // The recorder: every signal is kept; a signal whose type has a scripted answer gets it
    // back, and a type scripted to throw makes the callback throw.
    public static final class Recorder {
        private final List<byte[]> signals = new ArrayList<>();
        private final Map<Integer, byte[]> answers = new ConcurrentHashMap<>();
        private final Map<Integer, Boolean> throwing = new ConcurrentHashMap<>();
        private final Map<Integer, byte[]> relays = new ConcurrentHashMap<>();
        private final List<byte[]> relayed = new ArrayList<>();

        public byte[] onSignal(byte[] message) {
            synchronized (signals) {
                signals.add(message.clone());
            }
            int type = message.length > 0 ? message[0] & 0xff : -1;
            if (throwing.containsKey(type)) throw new IllegalStateException("scripted failure");
            byte[] relay = relays.get(type);
            if (relay != null) relayStatus(relay);
            byte[] answer = answers.get(type);
            return answer == null ? null : answer.clone();
        }

        public void answer(int type, byte[] reply) {
            if (reply == null) answers.remove(type);
            else answers.put(type, reply);
        }

        // Sends the request through AppStatus on a thread of its own and waits for it at most two
        // seconds; keeps the reply, or an empty array when none came in that time.
        private void relayStatus(byte[] request) {
            final byte[][] reply = new byte[1][];
            Thread worker = new Thread(() -> reply[0] = AppStatus(request.clone()));
            worker.start();
            try {
                worker.join(2000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            byte[] got = worker.isAlive() || reply[0] == null ? new byte[0] : reply[0];
            synchronized (relayed) {
                relayed.add(got);
            }
        }

        public void relayOn(int type, byte[] request) {
            if (request == null) relays.remove(type);
            else relays.put(type, request);
        }

        public byte[][] relayed() {
            synchronized (relayed) {
                return relayed.toArray(new byte[0][]);
            }
        }

        public void throwOn(int type, boolean on) {
            if (on) throwing.put(type, Boolean.TRUE);
            else throwing.remove(type);
        }

        public byte[][] signals() {
            synchronized (signals) {
                return signals.toArray(new byte[0][]);
            }
        }

        public void clear() {
            synchronized (signals) {
                signals.clear();
            }
        }
    }
}
