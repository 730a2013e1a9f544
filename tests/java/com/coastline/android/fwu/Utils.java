// The device-service object that the firmware-update client's Java service registers with the
// native library (initN). In tests its answers are the public fields, set by the test; every call
// is recorded, and the method named in throwIn throws instead of answering.
package com.coastline.android.fwu;

public class Utils {
    public native void initN();

    public volatile String deviceId = "IMEI:123456789012345";
    public volatile String msisdn = "+15550100";
    public volatile int connectedNetworks;
    public volatile int apnSupported;
    public volatile int mccMncSupported;
    public volatile boolean externalStorageReady;
    public volatile boolean inCall;
    public volatile int listenResult;
    public volatile boolean fotaStatus;
    public volatile boolean freeSpace;
    public volatile String updateDescription;

    private final CallLog log = new CallLog();

    public void throwIn(String method) {
        log.throwIn = method;
    }

    public String takeCalls() {
        return log.take();
    }

    public String getDeviceId() {
        log.enter("getDeviceId");
        return deviceId;
    }

    public String getMsisdn() {
        log.enter("getMsisdn");
        return msisdn;
    }

    public int getConnectedNetworks() {
        log.enter("getConnectedNetworks");
        return connectedNetworks;
    }

    public int isAPNSupported() {
        log.enter("isAPNSupported");
        return apnSupported;
    }

    public int isMCCAndMNCSupported() {
        log.enter("isMCCAndMNCSupported");
        return mccMncSupported;
    }

    public void showWifiSettings() {
        log.enter("showWifiSettings");
    }

    public boolean isExternalStorageReady() {
        log.enter("isExternalStorageReady");
        return externalStorageReady;
    }

    public boolean isInCall() {
        log.enter("isInCall");
        return inCall;
    }

    public int listenExternalStorage(int on) {
        log.enter("listenExternalStorage", on);
        return listenResult;
    }

    public int listenNetworkConnection(int on) {
        log.enter("listenNetworkConnection", on);
        return listenResult + 1;
    }

    public int listenServiceState(int on) {
        log.enter("listenServiceState", on);
        return listenResult + 2;
    }

    public void acuqireWakeLock(int kind) {
        log.enter("acuqireWakeLock", kind);
    }

    public void releaseWakeLock() {
        log.enter("releaseWakeLock");
    }

    public void acquireWifiLock() {
        log.enter("acquireWifiLock");
    }

    public void releaseWifiLock() {
        log.enter("releaseWifiLock");
    }

    public boolean checkFOTAStatus() {
        log.enter("checkFOTAStatus");
        return fotaStatus;
    }

    public void resetFWUStatus() {
        log.enter("resetFWUStatus");
    }

    public void setUpdateDescription(String text) {
        log.enter("setUpdateDescription", text);
        updateDescription = text;
    }

    public boolean isFreeSpace() {
        log.enter("isFreeSpace");
        return freeSpace;
    }
}
