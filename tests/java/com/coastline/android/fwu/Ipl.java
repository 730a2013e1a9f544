// The update-agent object that the firmware-update client's Java service registers with the native
// library (initN). In tests its answers are the public fields, set by the test; every call is
// recorded, and the method named in throwIn throws instead of answering.
package com.coastline.android.fwu;

public class Ipl {
    public native void initN();

    public volatile boolean mayStart = true;
    public volatile String treePath = "/data/fwu/tree.xml";
    public volatile String updatePackagePath = "/cache/fwu/update.zip";
    public volatile String fwVersion = "FW-1.0";
    public volatile String swVersion = "SW-2.0";
    public volatile String pkgVersion = "PKG-3.0";
    public volatile boolean externalStorage;
    public volatile boolean tethering;
    public volatile boolean canStore;
    public volatile boolean batteryForDownload;
    public volatile boolean packageValid;
    public volatile boolean batteryForUpdate;
    public volatile int updateTime;
    public volatile int handoffResult;
    public volatile int updateResult;
    public volatile int clearResult;

    private final CallLog log = new CallLog();

    public void throwIn(String method) {
        log.throwIn = method;
    }

    public String takeCalls() {
        return log.take();
    }

    public boolean iplOnDMCInit() {
        log.enter("iplOnDMCInit");
        return mayStart;
    }

    public String iplCfgGetTreePath() {
        log.enter("iplCfgGetTreePath");
        return treePath;
    }

    public String iplCfgGetUpdatePackagePath(int kind) {
        log.enter("iplCfgGetUpdatePackagePath", kind);
        return updatePackagePath;
    }

    public String iplCfgGetFwVersion() {
        log.enter("iplCfgGetFwVersion");
        return fwVersion;
    }

    public String iplCfgGetSwVersion() {
        log.enter("iplCfgGetSwVersion");
        return swVersion;
    }

    public String iplCfgGetPkgVersion() {
        log.enter("iplCfgGetPkgVersion");
        return pkgVersion;
    }

    public boolean iplIsExternalStorage() {
        log.enter("iplIsExternalStorage");
        return externalStorage;
    }

    public boolean iplIsTethering() {
        log.enter("iplIsTethering");
        return tethering;
    }

    public boolean iplCanStoreUpdatePkg(int size) {
        log.enter("iplCanStoreUpdatePkg", size);
        return canStore;
    }

    public boolean iplIsBatterySufficientForDL() {
        log.enter("iplIsBatterySufficientForDL");
        return batteryForDownload;
    }

    public boolean iplIsUpdatePackageValid() {
        log.enter("iplIsUpdatePackageValid");
        return packageValid;
    }

    public boolean iplIsBatterySufficientForUpdate() {
        log.enter("iplIsBatterySufficientForUpdate");
        return batteryForUpdate;
    }

    public int iplGetUpdateTime() {
        log.enter("iplGetUpdateTime");
        return updateTime;
    }

    public int iplUpdateAgentHandoff() {
        log.enter("iplUpdateAgentHandoff");
        return handoffResult;
    }

    public int iplGetUpdateResult() {
        log.enter("iplGetUpdateResult");
        return updateResult;
    }

    public int iplClearUpdateResult() {
        log.enter("iplClearUpdateResult");
        return clearResult;
    }
}
