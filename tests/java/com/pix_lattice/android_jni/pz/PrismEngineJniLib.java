// The content player's Java side as the native library sees it: the natives it binds by name,
// and the 69 callback methods the engine calls on the object that opened an instance.
//
// Every callback appends a call record (method name and decoded arguments: byte arrays as hex
// bytes, object arrays element by element, handles by their number) and answers from its
// per-method script when one is set, else from the small world behind the methods: assets from a
// folder, the temporary and native-library paths, an embedded-value store, text views, sounds and
// HTTP connections that keep their state, the sound pool, and SJIS to UTF-8 through the JDK's
// Shift_JIS decoder. An optional action per method runs inside the call; it may re-enter a
// native. The chain's later tests extend this class rather than copying it.
package com.pix_lattice.android_jni.pz;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URI;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

public class PrismEngineJniLib {
    // ---- Natives (bound once libprismengine-jni is loaded; each stays unbound until the library
    // defines it) ----
    public native int open(String path, int playerArgument);
    public native int prepare(int handle);
    public native int update(int handle);
    public native void close(int handle);
    public native void setOptionInt(int handle, int option, int value);
    public native void setOptionObject(int handle, int option, Object value);
    public native void setScalingParams(int handle, int mode, int width, int height, float scaleX,
            float scaleY);
    public native void restoreTexture(int handle);
    public native void setTextureId(int handle, int castType, int castIndex, int textureId);
    public native int getTextureId(int handle, int castType, int castIndex);
    public static native boolean checkStageSize(String path, int[] out);

    // Input, sensor and gesture events.
    public native void eventKeyDown(int handle, int key);
    public native void eventKeyUp(int handle, int key);
    public native void eventKeyTrigger(int handle, int key);
    public native void eventMouseDown(int handle, int pointer);
    public native void eventMouseUp(int handle, int pointer);
    public native void eventMouseMove(int handle, int x, int y, int pointer);
    public native void exEventDeviceOrientationChange(int handle, int status, float x, float y,
            float z);
    public native void exEventScreenOrientationChange(int handle, int orientation);
    public native void exEventAccelerometerChange(int handle, int status, float x, float y,
            float z);
    public native void exEventMagneticFieldChange(int handle, int status, float x, float y,
            float z);
    public native void exEventLightChange(int handle, int status, float value);
    public native void exEventProximityChange(int handle, int status, float value);
    public native void exEventTemperatureChange(int handle, int status, float value);
    public native void exEventWallpaperOffsetChange(int handle, float a, float b, float c, float d,
            int e, int f);
    public native void exEventGesture(int handle, int type, float a, float b, float c, float d,
            float e, float f);

    // HTTP progress of a transfer the engine handed to httpOpen.
    public native void httpSetConnectionStatus(int client, int status, int transferred,
            int fileSize);
    public native void httpSetResultStatus(int client, int code);

    public static void loadNative(String path) {
        System.load(path);
    }

    // ---- The recording and scripting machinery ----

    /** A Java object handed to the engine as a handle: a text view, a sound or a connection. */
    public static final class Handle {
        public final String kind;
        public final int number;
        // Synchronized: a transfer thread reads what httpClose writes.
        public final Map<String, Object> state = Collections.synchronizedMap(new HashMap<>());

        Handle(String kind, int number) {
            this.kind = kind;
            this.number = number;
        }

        @Override
        public String toString() {
            return kind + "#" + number;
        }
    }

    private final List<String> calls = new ArrayList<>();
    private final Map<String, Object> answers = new HashMap<>();
    private final Map<String, Runnable> actions = new HashMap<>();
    private int handles;

    public String assetFolder = "";
    public byte[] temporaryPath = "/data/data/app/cache".getBytes(StandardCharsets.UTF_8);
    public byte[] soLibraryPath = "/data/data/app/lib".getBytes(StandardCharsets.UTF_8);
    public final Map<Integer, Object> embedded = new HashMap<>();
    public final List<Handle> soundPool = new ArrayList<>();
    public boolean soundPoolOpen;

    private byte[] asset;
    private int assetPos;
    private byte[] assetBytes;

    /** Scripts what `method` answers (an Integer, Boolean, byte[], Object or null). */
    public void answer(String method, Object value) {
        answers.put(method, value);
    }

    /** Drops the scripted answer of `method`: it answers from the world behind it again. */
    public void forget(String method) {
        answers.remove(method);
    }

    /** Stores `value` as embedded value `id`, as the hosting application would. */
    public void putEmbedded(int id, Object value) {
        embedded.put(id, value);
    }

    /** Runs `action` inside every call of `method`. */
    public void action(String method, Runnable action) {
        actions.put(method, action);
    }

    /** Inside every call of `method`, re-enters update(handle) and records what it returned. */
    public void nestUpdate(String method, int handle) {
        action(method, () -> record("nestedUpdate", update(handle)));
    }

    /** The call records since the last take, one per line. */
    public String takeCalls() {
        String all = String.join("\n", calls);
        calls.clear();
        return all;
    }

    public int callCount() {
        return calls.size();
    }

    public Handle newHandle(String kind) {
        return new Handle(kind, ++handles);
    }

    private static String show(Object value) {
        if (value == null) return "null";
        if (value instanceof byte[]) {
            StringBuilder s = new StringBuilder("[");
            for (byte b : (byte[]) value) {
                if (s.length() > 1) s.append(' ');
                s.append(String.format("%02x", b & 0xFF));
            }
            return s.append(']').toString();
        }
        if (value instanceof int[]) return java.util.Arrays.toString((int[]) value);
        if (value instanceof float[]) return java.util.Arrays.toString((float[]) value);
        if (value instanceof Object[]) {
            StringBuilder s = new StringBuilder("{");
            for (Object element : (Object[]) value) {
                if (s.length() > 1) s.append(", ");
                s.append(show(element));
            }
            return s.append('}').toString();
        }
        if (value instanceof Integer) return String.format("0x%x", (Integer) value);
        return value.toString();
    }

    /** Records the call, runs its action; true when an answer is scripted. */
    private boolean record(String method, Object... args) {
        StringBuilder s = new StringBuilder(method).append('(');
        for (int i = 0; i < args.length; ++i) {
            if (i > 0) s.append(", ");
            s.append(show(args[i]));
        }
        calls.add(s.append(')').toString());
        Runnable action = actions.get(method);
        if (action != null) action.run();
        return answers.containsKey(method);
    }

    private int intAnswer(String method, int otherwise) {
        Object v = answers.get(method);
        return v instanceof Integer ? (Integer) v : otherwise;
    }

    private boolean boolAnswer(String method, boolean otherwise) {
        Object v = answers.get(method);
        return v instanceof Boolean ? (Boolean) v : otherwise;
    }

    private Object objectAnswer(String method, Object otherwise) {
        return answers.containsKey(method) ? answers.get(method) : otherwise;
    }

    // ---- Content notices ----
    public void pzeContentLoaded(int width, int height) {
        record("pzeContentLoaded", width, height);
    }

    public void pzeScalingChanged(float x, float y) {
        record("pzeScalingChanged", x, y);
    }

    public void urlExecute(byte[] url) {
        record("urlExecute", url);
    }

    public void messageBox(byte[] text) {
        record("messageBox", text);
    }

    // ---- Text views ----
    public Object textCreate() {
        record("textCreate");
        return objectAnswer("textCreate", newHandle("text"));
    }

    public void textDelete(Object text) {
        record("textDelete", text);
    }

    public void textSetPos(Object text, int x, int y) {
        record("textSetPos", text, x, y);
    }

    public void textSetVisible(Object text, boolean visible) {
        record("textSetVisible", text, visible);
    }

    public void textSetAlpha(Object text, float alpha) {
        record("textSetAlpha", text, alpha);
    }

    public void textSetClipRect(Object text, int left, int top, int right, int bottom) {
        record("textSetClipRect", text, left, top, right, bottom);
    }

    public void textResetClipRect(Object text) {
        record("textResetClipRect", text);
    }

    public void textSetProperty(Object text, byte[] string, boolean wide, int width,
            int lineHeight, int colour, int fontSize, int gravity) {
        record("textSetProperty", text, string, wide, width, lineHeight, colour, fontSize,
                gravity);
    }

    public void textCreateRenderToTextureBackup(int count) {
        record("textCreateRenderToTextureBackup", count);
    }

    public void textRenderToTexture(int backupIndex, int textureName, int width, int height,
            byte[][] lines, boolean wide, int left, int top, int colour, int fontSize,
            int lineHeight) {
        record("textRenderToTexture", backupIndex, textureName, width, height, lines, wide, left,
                top, colour, fontSize, lineHeight);
    }

    public int textReRenderToTexture(int id) {
        record("textReRenderToTexture", id);
        return intAnswer("textReRenderToTexture", 0);
    }

    public int textGetFontWidth(int size, boolean wide, byte[] text) {
        record("textGetFontWidth", size, wide, text);
        return intAnswer("textGetFontWidth", text.length * size / (wide ? 2 : 1));
    }

    public int textGetFontHeight(int size) {
        record("textGetFontHeight", size);
        return intAnswer("textGetFontHeight", size);
    }

    // ---- Embedded values ----
    public boolean embeddedGetState(int id, int[] out) {
        record("embeddedGetState", id, out.length);
        Object v = embedded.get(id);
        if (v instanceof Integer) out[0] = (Integer) v;
        return boolAnswer("embeddedGetState", v instanceof Integer);
    }

    public boolean embeddedSetState(int id, int value) {
        record("embeddedSetState", id, value);
        embedded.put(id, value);
        return boolAnswer("embeddedSetState", true);
    }

    public int embeddedGetByteString(int id, byte[] buf) {
        record("embeddedGetByteString", id, buf.length);
        Object v = embedded.get(id);
        int n = 0;
        if (v instanceof byte[]) {
            n = Math.min(((byte[]) v).length, buf.length);
            System.arraycopy((byte[]) v, 0, buf, 0, n);
        }
        return intAnswer("embeddedGetByteString", n);
    }

    public boolean embeddedGetString(int id, byte[][] out) {
        record("embeddedGetString", id, out.length);
        Object v = embedded.get(id);
        if (v instanceof byte[]) out[0] = (byte[]) v;
        return boolAnswer("embeddedGetString", v instanceof byte[]);
    }

    public boolean embeddedSetString(int id, byte[] text) {
        record("embeddedSetString", id, text);
        embedded.put(id, text);
        return boolAnswer("embeddedSetString", true);
    }

    public boolean embeddedGetFloat(int id, float[] out) {
        record("embeddedGetFloat", id, out.length);
        Object v = embedded.get(id);
        if (v instanceof Float) out[0] = (Float) v;
        return boolAnswer("embeddedGetFloat", v instanceof Float);
    }

    public boolean embeddedSetFloat(int id, float value) {
        record("embeddedSetFloat", id, value);
        embedded.put(id, value);
        return boolAnswer("embeddedSetFloat", true);
    }

    public int embeddedGetIntArray(int id, int[] out) {
        record("embeddedGetIntArray", id, out.length);
        Object v = embedded.get(id);
        int n = 0;
        if (v instanceof int[]) {
            n = Math.min(((int[]) v).length, out.length);
            System.arraycopy((int[]) v, 0, out, 0, n);
        }
        return intAnswer("embeddedGetIntArray", n);
    }

    public int embeddedSetIntArray(int id, int[] values) {
        record("embeddedSetIntArray", id, values);
        embedded.put(id, values.clone());
        return intAnswer("embeddedSetIntArray", values.length);
    }

    public int embeddedGetFloatArray(int id, float[] out) {
        record("embeddedGetFloatArray", id, out.length);
        Object v = embedded.get(id);
        int n = 0;
        if (v instanceof float[]) {
            n = Math.min(((float[]) v).length, out.length);
            System.arraycopy((float[]) v, 0, out, 0, n);
        }
        return intAnswer("embeddedGetFloatArray", n);
    }

    public int embeddedSetFloatArray(int id, float[] values) {
        record("embeddedSetFloatArray", id, values);
        embedded.put(id, values.clone());
        return intAnswer("embeddedSetFloatArray", values.length);
    }

    public int embeddedGetStringArray(int id, byte[][] out) {
        record("embeddedGetStringArray", id, out.length);
        Object v = embedded.get(id);
        int n = 0;
        if (v instanceof byte[][]) {
            byte[][] stored = (byte[][]) v;
            n = stored.length;
            for (int i = 0; i < Math.min(n, out.length); ++i) out[i] = stored[i];
        }
        return intAnswer("embeddedGetStringArray", n);
    }

    public int embeddedSetStringArray(int id, byte[][] values) {
        record("embeddedSetStringArray", id, values);
        embedded.put(id, values.clone());
        return intAnswer("embeddedSetStringArray", values.length);
    }

    // ---- Paths ----
    public byte[] getTemporaryPath() {
        record("getTemporaryPath");
        return (byte[]) objectAnswer("getTemporaryPath", temporaryPath);
    }

    public void deleteTemporaryAll() {
        record("deleteTemporaryAll");
    }

    public byte[] getSoLibraryPath() {
        record("getSoLibraryPath");
        return (byte[]) objectAnswer("getSoLibraryPath", soLibraryPath);
    }

    // ---- Sounds ----
    public Object soundOpen(byte[] path) {
        record("soundOpen", path);
        Handle sound = newHandle("sound");
        sound.state.put("path", new String(path, StandardCharsets.UTF_8));
        return objectAnswer("soundOpen", sound);
    }

    public int soundGetDurationOfFile(byte[] path) {
        record("soundGetDurationOfFile", path);
        return intAnswer("soundGetDurationOfFile", 0);
    }

    public void soundClose(Object sound) {
        record("soundClose", sound);
    }

    public void soundSeek(Object sound, int position) {
        record("soundSeek", sound, position);
        if (sound instanceof Handle) ((Handle) sound).state.put("position", position);
    }

    public int soundGetPosition(Object sound) {
        record("soundGetPosition", sound);
        Object p = sound instanceof Handle ? ((Handle) sound).state.get("position") : null;
        return intAnswer("soundGetPosition", p instanceof Integer ? (Integer) p : 0);
    }

    public int soundGetDuration(Object sound) {
        record("soundGetDuration", sound);
        return intAnswer("soundGetDuration", 0);
    }

    public void soundPlay(Object sound) {
        record("soundPlay", sound);
        if (sound instanceof Handle) ((Handle) sound).state.put("playing", true);
    }

    public void soundStop(Object sound) {
        record("soundStop", sound);
        if (sound instanceof Handle) ((Handle) sound).state.put("playing", false);
    }

    public void soundPause(Object sound) {
        record("soundPause", sound);
        if (sound instanceof Handle) ((Handle) sound).state.put("playing", false);
    }

    public void soundPauseOnly(Object sound) {
        record("soundPauseOnly", sound);
    }

    public boolean soundGetPlaying(Object sound) {
        record("soundGetPlaying", sound);
        Object p = sound instanceof Handle ? ((Handle) sound).state.get("playing") : null;
        return boolAnswer("soundGetPlaying", Boolean.TRUE.equals(p));
    }

    public boolean soundGetPlayEnd(Object sound) {
        record("soundGetPlayEnd", sound);
        return boolAnswer("soundGetPlayEnd", false);
    }

    public void soundClearPlayEnd(Object sound) {
        record("soundClearPlayEnd", sound);
    }

    public void soundSetLoop(Object sound, boolean loop) {
        record("soundSetLoop", sound, loop);
    }

    public boolean soundCreateSoundPool(int count) {
        record("soundCreateSoundPool", count);
        soundPoolOpen = true;
        return boolAnswer("soundCreateSoundPool", true);
    }

    public void soundDeleteSoundPool() {
        record("soundDeleteSoundPool");
        soundPoolOpen = false;
        soundPool.clear();
    }

    public Object soundChangeToSoundPool(Object sound) {
        record("soundChangeToSoundPool", sound);
        Handle pooled = newHandle("pooled");
        soundPool.add(pooled);
        return objectAnswer("soundChangeToSoundPool", pooled);
    }

    public void soundSetVolume(Object sound, float volume) {
        record("soundSetVolume", sound, volume);
    }

    public void soundSetStartType(Object sound, int type) {
        record("soundSetStartType", sound, type);
    }

    // ---- HTTP ----
    // In transfer mode httpConnect fetches for real: a Java thread opens the URL as given with
    // java.net.HttpURLConnection (POST with the post data when there is some), writes the body to
    // the file name, reports progress through httpSetConnectionStatus and ends with
    // httpSetResultStatus (0, or 1 on an HTTP error or an I/O failure) and then status 9.
    // While holdTransfers is set, a transfer waits before its last two reports.
    public volatile boolean transferMode;
    public volatile boolean holdTransfers;

    public static final int kStatusReceiving = 3;
    public static final int kStatusFinished = 9;

    public Object httpOpen(int handle, byte[] url, byte[] fileName, byte[] user, byte[] password,
            byte[] postData, int method, boolean cache) {
        record("httpOpen", handle, url, fileName, user, password, postData, method, cache);
        Handle connection = newHandle("http");
        connection.state.put("client", handle);
        connection.state.put("url", url);
        connection.state.put("file", fileName);
        connection.state.put("post", postData);
        connection.state.put("cache", cache);
        return objectAnswer("httpOpen", connection);
    }

    public void httpClose(Object connection) {
        record("httpClose", connection);
        if (connection instanceof Handle) {
            Handle h = (Handle) connection;
            h.state.put("stopped", true);
            Thread t = (Thread) h.state.get("thread");
            if (t != null) {
                t.interrupt();
                try {
                    t.join();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }
    }

    public boolean httpConnect(Object connection) {
        record("httpConnect", connection);
        boolean ok = boolAnswer("httpConnect", true);
        if (ok && transferMode && connection instanceof Handle) {
            Handle h = (Handle) connection;
            Thread t = new Thread(() -> transfer(h), "transfer-" + h.number);
            h.state.put("thread", t);
            t.start();
        }
        return ok;
    }

    private boolean stopped(Handle h) {
        return h.state.get("stopped") != null || Thread.currentThread().isInterrupted();
    }

    private void transfer(Handle h) {
        int client = (Integer) h.state.get("client");
        byte[] post = (byte[]) h.state.get("post");
        int size = -1;
        int received = 0;
        int result = 0;
        try {
            URL url = new URL(new String((byte[]) h.state.get("url"), StandardCharsets.UTF_8));
            HttpURLConnection c = (HttpURLConnection) url.openConnection();
            c.setUseCaches((Boolean) h.state.get("cache"));
            c.setConnectTimeout(10000);
            c.setReadTimeout(10000);
            if (post != null) {
                c.setRequestMethod("POST");
                c.setDoOutput(true);
                try (OutputStream out = c.getOutputStream()) {
                    out.write(post);
                }
            }
            int code = c.getResponseCode();
            size = c.getContentLength();
            InputStream in = code >= 400 ? c.getErrorStream() : c.getInputStream();
            if (code >= 400) result = 1;
            Path file = Path.of(new String((byte[]) h.state.get("file"), StandardCharsets.UTF_8));
            try (OutputStream out = Files.newOutputStream(file)) {
                byte[] buffer = new byte[16384];
                for (int n; in != null && (n = in.read(buffer)) > 0 && !stopped(h);) {
                    out.write(buffer, 0, n);
                    received += n;
                    httpSetConnectionStatus(client, kStatusReceiving, received, size);
                }
            }
            if (in != null) in.close();
        } catch (IOException | RuntimeException e) {
            result = 1;
        }
        while (holdTransfers && !stopped(h)) {
            try {
                Thread.sleep(1);
            } catch (InterruptedException e) {
                return;
            }
        }
        if (stopped(h)) return;
        httpSetResultStatus(client, result);
        httpSetConnectionStatus(client, kStatusFinished, received, size);
    }

    public void httpDisconnect(Object connection) {
        record("httpDisconnect", connection);
    }

    /** Resolves `relative` against `base` as a browser would (java.net.URI); null when either
     * is not a URI. */
    public byte[] httpCombineUrl(byte[] base, byte[] relative) {
        record("httpCombineUrl", base, relative);
        String r = new String(relative, StandardCharsets.UTF_8);
        String joined;
        try {
            joined = base == null ? new URI(r).toString()
                    : new URI(new String(base, StandardCharsets.UTF_8)).resolve(r).toString();
        } catch (URISyntaxException | IllegalArgumentException e) {
            joined = null;
        }
        return (byte[]) objectAnswer("httpCombineUrl",
                joined == null ? null : joined.getBytes(StandardCharsets.UTF_8));
    }

    // ---- Assets ----
    public int assetOpen(byte[] name) {
        record("assetOpen", name);
        try {
            asset = Files.readAllBytes(Path.of(assetFolder, new String(name, StandardCharsets.UTF_8)));
            assetPos = 0;
        } catch (IOException | RuntimeException e) {
            asset = null;
        }
        return intAnswer("assetOpen", asset != null ? 0 : -1);
    }

    public void assetClose() {
        record("assetClose");
        asset = null;
    }

    public int assetGetSize() {
        record("assetGetSize");
        return intAnswer("assetGetSize", asset != null ? asset.length : -1);
    }

    public boolean assetIsEof() {
        record("assetIsEof");
        return boolAnswer("assetIsEof", asset == null || assetPos >= asset.length);
    }

    public int assetReadByte() {
        record("assetReadByte");
        int b = asset != null && assetPos < asset.length ? asset[assetPos++] & 0xFF : -1;
        return intAnswer("assetReadByte", b);
    }

    public int assetReadBytes(int n) {
        record("assetReadBytes", n);
        int count = -1;
        if (asset != null && n >= 0) {
            count = Math.min(n, asset.length - assetPos);
            assetBytes = java.util.Arrays.copyOfRange(asset, assetPos, assetPos + count);
            assetPos += count;
        }
        return intAnswer("assetReadBytes", count);
    }

    public byte[] assetGetBytes() {
        record("assetGetBytes");
        return (byte[]) objectAnswer("assetGetBytes", assetBytes);
    }

    public int assetSeek(int position) {
        record("assetSeek", position);
        boolean ok = asset != null && position >= 0 && position <= asset.length;
        if (ok) assetPos = position;
        return intAnswer("assetSeek", ok ? 0 : -1);
    }

    public int assetSkip(int count) {
        record("assetSkip", count);
        boolean ok = asset != null && assetPos + count >= 0 && assetPos + count <= asset.length;
        if (ok) assetPos += count;
        return intAnswer("assetSkip", ok ? 0 : -1);
    }

    public int assetGetPos() {
        record("assetGetPos");
        return intAnswer("assetGetPos", asset != null ? assetPos : -1);
    }

    // ---- SJIS to UTF-8 ----
    private static byte[] utf8OfSjis(byte[] sjis) {
        return new String(sjis, Charset.forName("Shift_JIS")).getBytes(StandardCharsets.UTF_8);
    }

    public int getSizeSJIStoUTF8(byte[] text) {
        record("getSizeSJIStoUTF8", text);
        return intAnswer("getSizeSJIStoUTF8", utf8OfSjis(text).length);
    }

    public byte[] convertSJIStoUTF8(byte[] text) {
        record("convertSJIStoUTF8", text);
        return (byte[]) objectAnswer("convertSJIStoUTF8", utf8OfSjis(text));
    }
}
