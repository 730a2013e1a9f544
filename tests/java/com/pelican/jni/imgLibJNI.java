// The Java side of the card reader as the reader application declares it: the 19 natives of
// libcardvision. They are static here; the library never reads the class or instance argument.
package com.pelican.jni;

public final class imgLibJNI {
    private imgLibJNI() {}

    public static native int SetInit(int storage, String directory);
    public static native int SetClose(int level);
    public static native int SetCJKOCR(int option);
    public static native int SetMsgData(int a, int b, int c, int d, String text);
    public static native int MallocCheck(int size);
    public static native int cdYuvImageProcess(int[] argbOut, byte[] nv21, int[] params, int[] status);
    public static native int SetJpg2CdImage(byte[] jpeg, int[] pixels, int[] params);
    public static native int SetrRw2BitMap(int[] pixels, int[] params);
    public static native int CdImage2DocuArea(int[] params);
    public static native int cdDocuRcgnProcess(int[] params);
    public static native int cdFocusImageProcess(byte[] image, int a, int b);
    public static native int GetNeedFocus(int count, int mode, int n, int[] status);
    public static native int TransC2StrBuffers(byte[] lineBuf, int[] lineLens, byte[] docBuf, int[] docLens);
    public static native int GetPhraseInfo(byte[] texts, int[] textLens, byte[] words, int[] wordLens,
                                           int[] lefts, int[] tops, int[] widths, int[] heights);
    public static native int getWordsValue(String text, int unused);
    public static native String GetDictString(String word, int dictIndex, int mode);
    public static native String JpnHanja2Hira(String phrase, int[] span);
    public static native String ByteCopyToString(byte[] buf, int offset, int byteLength);
    public static native int ByteCopyToBuffer(byte[] src, int offset, int value, byte[] dst, int maxUnits);
}
