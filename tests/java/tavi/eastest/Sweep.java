// Test helper for the e-mail bridge: lists the natives of EmailEASJNI and calls each once with
// zero and null arguments, so that every one must bind to the library and survive empty input.
package tavi.eastest;

import com.kve.email.jni.eas.EmailEASJNI;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;

public final class Sweep {
    private Sweep() {}

    private static List<Method> natives() {
        List<Method> out = new ArrayList<>();
        for (Method m : EmailEASJNI.class.getDeclaredMethods()) {
            if (Modifier.isNative(m.getModifiers())) out.add(m);
        }
        return out;
    }

    public static String[] nativeNames() {
        List<String> names = new ArrayList<>();
        for (Method m : natives()) names.add(m.getName());
        return names.toArray(new String[0]);
    }

    private static Object zeroOf(Class<?> type) {
        if (type == int.class) return 0;
        if (type == long.class) return 0L;
        if (type == boolean.class) return false;
        return null;
    }

    // Calls every native; returns the handles of the records the calls made (constructors and
    // the settings fetch), which the caller frees.
    public static long[] callEveryNative() throws Throwable {
        List<Long> made = new ArrayList<>();
        for (Method m : natives()) {
            Class<?>[] types = m.getParameterTypes();
            Object[] args = new Object[types.length];
            for (int i = 0; i < types.length; ++i) args[i] = zeroOf(types[i]);
            Object result;
            try {
                result = m.invoke(null, args);
            } catch (InvocationTargetException e) {
                throw new AssertionError(m.getName() + " threw", e.getCause());
            }
            String name = m.getName();
            if (name.startsWith("new_") || name.equals("get_EASSettingData")) {
                made.add((Long) result);
            }
        }
        long[] out = new long[made.size()];
        for (int i = 0; i < out.length; ++i) out[i] = made.get(i);
        return out;
    }
}
