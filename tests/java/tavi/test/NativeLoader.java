// Loads a native library through the application class loader, so that the library's
// Java_<class>_<method> symbols bind to the fixture classes of the tests.
package tavi.test;

public final class NativeLoader {
    private NativeLoader() {}

    public static void loadNative(String path) {
        System.load(path);
    }
}
