// Test stand-in for the wipe application's Java service: the device identity and account values
// the external tree nodes show, the wipe itself ("tryWipe", recorded with its password and
// answered with a scripted code) and the notification calls of the state machine, each counted.
// Tests script the public fields and read the records back; every call may come from a native
// thread.
package com.coastline.android.wipe;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

public class ClientService {
    public native void setClientService();

    // Identity answers (null: Java has no value) and how often each was asked.
    public volatile String deviceId;
    public volatile String modelName;
    public volatile String msisdn;
    public volatile String dmAuthUser;
    public volatile String dmAuthPass;
    public final AtomicInteger deviceIdReads = new AtomicInteger();
    public final AtomicInteger modelNameReads = new AtomicInteger();
    public final AtomicInteger msisdnReads = new AtomicInteger();
    public final AtomicInteger dmAuthUserReads = new AtomicInteger();
    public final AtomicInteger dmAuthPassReads = new AtomicInteger();

    // The wipe: the code tryWipe answers, whether it throws instead, and the passwords it got.
    public volatile int wipeResult = 1200;
    public volatile boolean wipeThrows;
    private final List<String> wipePasswords = new ArrayList<>();

    public final AtomicInteger canNotHandleCurrentNIACalls = new AtomicInteger();
    public final AtomicInteger executeStoredNIACalls = new AtomicInteger();
    public final AtomicInteger releaseWakeLockCalls = new AtomicInteger();

    public ClientService() {}

    public String getDeviceId() {
        deviceIdReads.incrementAndGet();
        return deviceId;
    }

    public String getModelName() {
        modelNameReads.incrementAndGet();
        return modelName;
    }

    public String getMSISDN() {
        msisdnReads.incrementAndGet();
        return msisdn;
    }

    public String getDmAuthUser() {
        dmAuthUserReads.incrementAndGet();
        return dmAuthUser;
    }

    public String getDmAuthPass() {
        dmAuthPassReads.incrementAndGet();
        return dmAuthPass;
    }

    public int tryWipe(String password) {
        synchronized (wipePasswords) {
            wipePasswords.add(password);
        }
        if (wipeThrows) throw new IllegalStateException("wipe refused by the test");
        return wipeResult;
    }

    public int tryWipeCalls() {
        synchronized (wipePasswords) {
            return wipePasswords.size();
        }
    }

    // The password of the call (0 first); null when that call had none or there was no such call.
    public String wipePassword(int call) {
        synchronized (wipePasswords) {
            return call >= 0 && call < wipePasswords.size() ? wipePasswords.get(call) : null;
        }
    }

    public void canNotHandleCurrentNIA() {
        canNotHandleCurrentNIACalls.incrementAndGet();
    }

    public void executeStoredNIA() {
        executeStoredNIACalls.incrementAndGet();
    }

    public void releaseWakeLock() {
        releaseWakeLockCalls.incrementAndGet();
    }
}
