// Test stand-in for the device-management framework's activity: it only asks the native library
// whether an automatic cancel of the DM session was requested.
package com.tallgrass.dmcFramework;

public class DmcActivity {
    public native boolean isQxaCancelRequested();

    public DmcActivity() {}
}
