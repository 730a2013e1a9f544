// The alarm object that the firmware-update client's Java service registers with the native
// library (initN). In tests it records the alarms it is asked to set or cancel and answers with
// result; the method named in throwIn throws instead.
package com.coastline.android.fwu;

public class AlarmHandler {
    public native void initN();

    public volatile int result;

    private final CallLog log = new CallLog();

    public void throwIn(String method) {
        log.throwIn = method;
    }

    public String takeCalls() {
        return log.take();
    }

    public int setAlarm(int id, int atTime, int interval) {
        log.enter("setAlarm", id, atTime, interval);
        return result;
    }

    public int cancelAlarm(int id) {
        log.enter("cancelAlarm", id);
        return result;
    }
}
