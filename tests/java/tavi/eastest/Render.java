// Test helper for the e-mail bridge: writes the object graphs its result builders make as one
// line of text, field by field, so that a test compares a whole graph at once. A null field reads
// "null"; an enumeration reads its swigValue.
package tavi.eastest;

import com.kve.email.data.EASValidateCertRespElements;
import com.kve.email.jni.eas.stEASResolveRecipientElements_t;
import java.util.Arrays;

public final class Render {
    private Render() {}

    private static String value(Object e) {
        if (e == null) return "null";
        try {
            return Integer.toString(e.getClass().getField("swigValue").getInt(e));
        } catch (ReflectiveOperationException x) {
            throw new AssertionError(x);
        }
    }

    private static String text(String s) {
        return s == null ? "null" : "'" + s + "'";
    }

    public static String recipients(stEASResolveRecipientElements_t top) {
        if (top == null) return "null";
        StringBuilder b = new StringBuilder("count=" + top.count + " results=");
        if (top.resultList == null) return b.append("null").toString();
        b.append(top.resultList.length);
        for (stEASResolveRecipientElements_t.ResolveResult r : top.resultList) {
            if (r == null) {
                b.append(" {null}");
                continue;
            }
            b.append(" {to=").append(text(r.to)).append(" status=").append(value(r.status));
            b.append(" recipientCount=").append(r.recipientCount).append(" recipients=");
            if (r.recipientList == null) {
                b.append("null");
            } else {
                b.append(r.recipientList.length);
                for (stEASResolveRecipientElements_t.Recipient p : r.recipientList) {
                    b.append(' ').append(recipient(p));
                }
            }
            b.append('}');
        }
        return b.toString();
    }

    private static String recipient(stEASResolveRecipientElements_t.Recipient p) {
        if (p == null) return "[null]";
        StringBuilder b = new StringBuilder("[type=" + value(p.type));
        b.append(" name=").append(text(p.displayName));
        b.append(" email=").append(text(p.emailAddress));
        b.append(" pictureCount=").append(p.pictureCount).append(" pictures=");
        if (p.pictureList == null) {
            b.append("null");
        } else {
            b.append(p.pictureList.length);
            for (stEASResolveRecipientElements_t.Picture x : p.pictureList) {
                b.append(x == null ? " (null)"
                                   : " (" + value(x.status) + " " + text(x.data) + ")");
            }
        }
        b.append(" cert=");
        stEASResolveRecipientElements_t.Certificate c = p.certificate;
        if (c == null) {
            b.append("null");
        } else {
            b.append("(status=").append(value(c.status)).append(" certCount=").append(c.certCount);
            b.append(" recipientCount=").append(c.recipientCount);
            b.append(" mini=").append(text(c.miniCert)).append(" list=");
            if (c.certList == null) {
                b.append("null");
            } else if (c.certList.length > 4) {
                b.append(c.certList.length).append(" texts");
            } else {
                b.append(Arrays.toString(c.certList));
            }
            b.append(')');
        }
        b.append(" avail=");
        stEASResolveRecipientElements_t.Availability a = p.availability;
        b.append(a == null ? "null" : "(" + value(a.status) + " " + text(a.mergedFreeBusy) + ")");
        return b.append(']').toString();
    }

    public static String validation(EASValidateCertRespElements v) {
        if (v == null) return "null";
        return "status=" + v.mValidationStatus + " total=" + v.mTotStatus + " statuses="
                + (v.mCertStatus == null ? "null" : Arrays.toString(v.mCertStatus));
    }
}
