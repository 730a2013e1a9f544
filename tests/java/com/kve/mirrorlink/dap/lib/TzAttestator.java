// The attestation application's class as libtzattest sees it: four static natives bound by their
// exported names once the library is loaded.
package com.kve.mirrorlink.dap.lib;

public final class TzAttestator {
    private TzAttestator() {}

    public static native int tzWritePCR(byte[] value, int pcrIndex);

    public static native int tzReadPCR(byte[] out, int pcrIndex);

    public static native int tzTPMExtend(byte[] value, int pcrIndex);

    public static native int tzTPMQuote(byte[] externalData, int pcrIndex, byte[] signature,
            byte[] signatureInfo);
}
