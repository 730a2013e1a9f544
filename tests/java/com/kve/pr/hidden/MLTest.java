// The provisioning application's hidden class as libattestprov sees it: one native that the
// library registers from JNI_OnLoad.
package com.kve.pr.hidden;

public final class MLTest {
    private MLTest() {}

    public static native int mlexecute(int command, byte[] data, int value);
}
