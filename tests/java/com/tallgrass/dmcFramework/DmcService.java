// Test stand-in for the device-management framework service that the lock-and-wipe library serves:
// its natives, and every up-call the library makes with its exact signature. Each up-call is
// recorded as text ("setAlarmByInterval(3,60,true)"); answers come from the public fields.
// "encrypt" and "decrypt" are a real JDK cipher (DES, ECB, PKCS#5 padding) keyed by the 8 bytes of
// the last "setEncryptionKey", fed block by block: a block without the last-block flag gives what
// the cipher can give so far, the last block finishes the stream. Tests can make them answer a
// scripted result, report a scripted output length or throw. Calls may come from native threads.
package com.tallgrass.dmcFramework;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import javax.crypto.Cipher;
import javax.crypto.spec.SecretKeySpec;

public class DmcService {
    public native void setService(Object service);
    public native void bootCompleted();
    public native void wapPushReceived(byte[] push, int length);
    public native void listItemSelected(int index);
    public native void notificationIconClicked(int value);
    public native void AlarmExpired(int id);
    public native void activityPaused(int value);
    public native void activityLoaded(int value);
    public native void wifiOff();
    public native void wifiOn();
    public native void applicationFreezed();

    // Answers of the up-calls.
    public volatile String pkgName = "com.tallgrass.dmcFramework";
    public volatile String systemLang = "en_US";
    public volatile boolean networkAvailable = true;
    public volatile boolean wirelessConnected;
    public volatile boolean roaming;
    public final AtomicInteger pkgNameReads = new AtomicInteger();

    // Scripted faults of encrypt/decrypt: a non-zero result returned as it is (nothing written),
    // an output length reported instead of the real one, or an exception.
    public volatile int cryptResult;
    public volatile Integer cryptLength;
    public volatile boolean cryptThrows;

    private final List<String> calls = new ArrayList<>();
    private byte[] key;
    private Cipher encryptor;
    private Cipher decryptor;

    public DmcService() {}

    private void record(String method, Object... args) {
        StringBuilder text = new StringBuilder(method).append('(');
        for (int i = 0; i < args.length; i++) {
            if (i > 0) text.append(',');
            text.append(args[i]);
        }
        synchronized (calls) {
            calls.add(text.append(')').toString());
        }
    }

    /** The recorded calls so far, in order, forgetting them. */
    public String[] takeCalls() {
        synchronized (calls) {
            String[] out = calls.toArray(new String[0]);
            calls.clear();
            return out;
        }
    }

    public void screenInfoMessage(String text, int value) {
        record("screenInfoMessage", text, value);
    }

    public void screenConfirmationQuery(String text, int value) {
        record("screenConfirmationQuery", text, value);
    }

    public void screenChoiceListQuery(String text, int count, String[] items, int value,
                                      boolean flag, int last) {
        record("screenChoiceListQuery", text, count, "[" + String.join("|", items) + "]", value,
               flag, last);
    }

    public void appExit() {
        record("appExit");
    }

    public void setAlarmByInterval(int id, int interval, boolean repeat) {
        record("setAlarmByInterval", id, interval, repeat);
    }

    public void deleteAlarm(int id) {
        record("deleteAlarm", id);
    }

    public boolean isNetworkAvailable() {
        record("isNetworkAvailable");
        return networkAvailable;
    }

    public String getSystemLang() {
        record("getSystemLang");
        return systemLang;
    }

    public boolean isWirelessNetworkConnected() {
        record("isWirelessNetworkConnected");
        return wirelessConnected;
    }

    public boolean isRoaming() {
        record("isRoaming");
        return roaming;
    }

    public String GetPkgName() {
        pkgNameReads.incrementAndGet();
        return pkgName;
    }

    public synchronized void setEncryptionKey(byte[] newKey) {
        record("setEncryptionKey", newKey.length);
        key = newKey.clone();
        encryptor = null;
        decryptor = null;
    }

    public synchronized int encrypt(byte[] input, byte[] output, int[] length, boolean last) {
        record("encrypt", input.length, output.length, last);
        return crypt(Cipher.ENCRYPT_MODE, input, output, length, last);
    }

    public synchronized int decrypt(byte[] input, byte[] output, int[] length, boolean last) {
        record("decrypt", input.length, output.length, last);
        return crypt(Cipher.DECRYPT_MODE, input, output, length, last);
    }

    private int crypt(int mode, byte[] input, byte[] output, int[] length, boolean last) {
        if (cryptThrows) throw new IllegalStateException("cipher refused by the test");
        if (cryptResult != 0) return cryptResult;
        if (key == null) return 16;
        try {
            Cipher cipher = mode == Cipher.ENCRYPT_MODE ? encryptor : decryptor;
            if (cipher == null) {
                cipher = Cipher.getInstance("DES/ECB/PKCS5Padding");
                cipher.init(mode, new SecretKeySpec(key, "DES"));
                if (mode == Cipher.ENCRYPT_MODE) {
                    encryptor = cipher;
                } else {
                    decryptor = cipher;
                }
            }
            byte[] produced = last ? cipher.doFinal(input) : cipher.update(input);
            if (produced == null) produced = new byte[0];
            if (produced.length > output.length) return 16;
            System.arraycopy(produced, 0, output, 0, produced.length);
            length[0] = cryptLength != null ? cryptLength : produced.length;
            return 0;
        } catch (java.security.GeneralSecurityException e) {
            if (mode == Cipher.ENCRYPT_MODE) {
                encryptor = null;
            } else {
                decryptor = null;
            }
            return 16;
        }
    }
}
