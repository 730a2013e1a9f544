// The Java side that content scripts reach through direct Java access in the tests: static and
// instance fields of each kind, a constructor, methods returning each kind, methods that fill int,
// float and boolean arrays, one that throws and one that returns a null String. Every method
// records its call, and the test takes the record.
package tavi.prismtest;

import java.nio.charset.StandardCharsets;

public class JdaProbe {
    public static boolean sFlag;
    public static int sNumber;
    public static float sReal;
    public static String sText;
    public static Object sObject;

    public boolean flag;
    public int number;
    public float real;
    public String text;
    public Object object;

    private static final StringBuilder calls = new StringBuilder();

    private static void record(String call) {
        if (calls.length() > 0) calls.append('\n');
        calls.append(call);
    }

    // The calls recorded since the last take, one a line.
    public static String takeCalls() {
        String s = calls.toString();
        calls.setLength(0);
        return s;
    }

    // A text as its UTF-8 bytes in hex, so that the test sees exactly what Java received.
    public static String hex(String s) {
        if (s == null) return "null";
        StringBuilder b = new StringBuilder();
        for (byte x : s.getBytes(StandardCharsets.UTF_8)) b.append(String.format("%02x", x & 0xff));
        return b.toString();
    }

    public static void resetStatics() {
        sFlag = false;
        sNumber = 0;
        sReal = 0;
        sText = null;
        sObject = null;
    }

    public JdaProbe() {
        record("new()");
    }

    public JdaProbe(int number, float real, boolean flag, String text) {
        this.number = number;
        this.real = real;
        this.flag = flag;
        this.text = text;
        record("new(" + number + ", " + real + ", " + flag + ", " + hex(text) + ")");
    }

    // Four arguments, the array filled: each element becomes ten times itself plus one.
    public static int mix(int a, float b, String s, int[] values) {
        StringBuilder v = new StringBuilder();
        for (int i = 0; i < values.length; ++i) {
            v.append(i == 0 ? "" : " ").append(values[i]);
            values[i] = values[i] * 10 + 1;
        }
        record("mix(" + a + ", " + b + ", " + hex(s) + ", [" + v + "])");
        return a + values.length;
    }

    public static boolean isPositive(int v) {
        record("isPositive(" + v + ")");
        return v > 0;
    }

    public static int seven() {
        return 7;
    }

    public static float half(float v) {
        record("half(" + v + ")");
        return v / 2;
    }

    public static String echo(String s) {
        record("echo(" + hex(s) + ")");
        return s;
    }

    public static Object made() {
        record("made()");
        return new JdaProbe(5, 0.5f, true, "made");
    }

    public static String nothing() {
        record("nothing()");
        return null;
    }

    public static int fail() {
        record("fail()");
        throw new IllegalStateException("probe failure");
    }

    public static void fillInts(int[] values) {
        for (int i = 0; i < values.length; ++i) values[i] = -i - 1;
    }

    public static void fillFloats(float[] values) {
        for (int i = 0; i < values.length; ++i) values[i] = i + 0.25f;
    }

    public static void fillBools(boolean[] values) {
        StringBuilder v = new StringBuilder();
        for (int i = 0; i < values.length; ++i) {
            v.append(values[i] ? '1' : '0');
            values[i] = i % 2 == 0;
        }
        record("fillBools(" + v + ")");
    }

    // Every narrow and wide kind, to show how queued script values are converted.
    public static void kinds(byte b, char c, short s, boolean z, long j, double d) {
        record("kinds(" + b + ", " + (int) c + ", " + s + ", " + z + ", " + j + ", " + d + ")");
    }

    public static int numberOf(JdaProbe p) {
        record("numberOf(" + (p == null ? "null" : Integer.toString(p.number)) + ")");
        return p == null ? -1 : p.number;
    }

    public boolean isFlag() {
        record("isFlag()");
        return flag;
    }

    public int twice(int v) {
        record("twice(" + v + ")");
        return number * 2 + v;
    }

    public float scaled(float v) {
        record("scaled(" + v + ")");
        return real * v;
    }

    public String describe() {
        record("describe()");
        return text + ":" + number;
    }

    public Object peer() {
        record("peer()");
        return this;
    }

    public void touch() {
        record("touch()");
        number++;
    }
}
