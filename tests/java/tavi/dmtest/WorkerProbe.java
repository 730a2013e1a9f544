// Java object that the engine's worker thread calls from its event function: it counts the calls
// and remembers which Java thread (and whether a daemon) made them.
package tavi.dmtest;

public final class WorkerProbe {
    private int calls;
    private String lastThread = "";

    public synchronized void onEvent(int round) {
        calls++;
        lastThread = Thread.currentThread().getName() + "/" + round;
        notifyAll();
    }

    public synchronized int calls() {
        return calls;
    }

    public synchronized String lastThread() {
        return lastThread;
    }
}
