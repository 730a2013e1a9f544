// A Java host that offers only two of the content player's callback methods (one of them with
// another signature), for the callback object's handling of missing methods.
package tavi.prismtest;

public final class PartialHost {
    public int contentLoaded;

    public void pzeContentLoaded(int width, int height) {
        contentLoaded = width * 10000 + height;
    }

    public void messageBox(String wrongSignature) {}
}
