// An object without any of the methods the firmware-update client calls: registered in place of
// Utils, AlarmHandler, Ipl or ExtNodesHandler, it shows what the client does when a method is
// missing.
package com.coastline.android.fwu;

public class Bare {
    public String toString() {
        return "bare";
    }
}
