// The reader application's preview-helper class as the native library sees it: the nine natives
// of libframeprep, bound by their exported names once the library is loaded.
package com.kelvar.glyphscope.engine.utils;

public final class FramePrep {
    private FramePrep() {}

    public static native void glyphRGB565toGRAY(byte[] src, int unused, byte[] dst, int count);

    public static native void glyphRGB8888toGRAY(byte[] src, int unused, byte[] dst, int count);

    public static native void glyphYUYVtoGRAY(byte[] src, int unused, byte[] dst, int count);

    public static native void glyphUYVYtoGRAY(byte[] src, int unused, byte[] dst, int count);

    public static native void glyphYUV422SPtoGRAY(byte[] src, int unused, byte[] dst, int stride,
            int unused2, int left, int top, int right, int bottom);

    public static native void glyphYUV422SPtoRGB565(byte[] src, int frameSize, byte[] dst,
            int stride, int unused, int left, int top, int right, int bottom);

    public static native int glyphEdgeDetection(byte[] gray, int width, int height, int left,
            int top, int right, int bottom, int stripHeight, int stripWidth, int percent,
            int edgeThreshold);

    public static native int glyphContrastStrech(byte[] gray, int width, int height);

    public static native int checkBlurredFields(byte[] gray, int width, int height, int threshold,
            int countLimit, int lineLimit);
}
