// Java side of the JNI-utility tests: methods of every return type, fields, constructors, methods
// that fail in the ways the engine must translate, and a native that raises engine codes.
package tavi.dmtest;

import com.tallgrass.qxa.QxaException;

public final class JnuProbe {
    public boolean flag = true;
    public byte small = (byte) -7;
    public char letter = 'q';
    public short medium = (short) -1234;
    public int count = 42;
    public long big = 1L << 40;
    public float ratio = 0.5f;
    public double precise = -2.25;
    public String name = "probe";
    public int[] numbers = {1, 2, 3};

    public int calls;
    public int lastArgument;

    public JnuProbe() {}

    public JnuProbe(int count, String name) {
        this.count = count;
        this.name = name;
    }

    public boolean isFlag() { calls++; return flag; }
    public byte getSmall() { calls++; return small; }
    public char getLetter() { calls++; return letter; }
    public short getMedium() { calls++; return medium; }
    public int add(int a, int b) { calls++; return a + b; }
    public long getBig() { calls++; return big; }
    public float getRatio() { calls++; return ratio; }
    public double getPrecise() { calls++; return precise; }
    public String greet(String who) { calls++; return "hello " + who; }
    public int[] getNumbers() { calls++; return numbers; }
    public void remember(int value) { calls++; lastArgument = value; }

    /** Fails with the engine exception carrying the message as given (may be null). */
    public void failWith(String message) throws QxaException {
        calls++;
        throw new QxaException(message);
    }

    /** Fails with the engine exception carrying the code. */
    public void failWithCode(int code) throws QxaException {
        calls++;
        throw new QxaException(code);
    }

    /** Fails with an exception that is not the engine's. */
    public void failPlainly(int value) {
        calls++;
        lastArgument = value;
        throw new IllegalArgumentException("not an engine failure");
    }

    /** Raises the code as an engine exception from native code (bound by the test). */
    public static native void raise(int code) throws QxaException;

    /** Calls the native and returns the message of the engine exception it raised, or null. */
    public static String raiseAndCatch(int code) {
        try {
            raise(code);
            return null;
        } catch (QxaException e) {
            return e.getMessage();
        }
    }
}
