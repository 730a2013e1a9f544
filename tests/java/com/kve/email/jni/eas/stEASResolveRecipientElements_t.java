// The resolve-recipients result the bridge builds for the e-mail application: results, their
// recipients, and each recipient's pictures, certificate and availability.
package com.kve.email.jni.eas;

import com.kve.email.data.enAvailabilityStatus_t;
import com.kve.email.data.enCertificatesStatus_t;
import com.kve.email.data.enPicturesStatus_t;
import com.kve.email.data.enRecipientType;
import com.kve.email.data.enResponseStatus_t;

public class stEASResolveRecipientElements_t {
    public ResolveResult[] resultList;
    public int count;

    public static class ResolveResult {
        public String to;
        public enResponseStatus_t status;
        public int recipientCount;
        public Recipient[] recipientList;
    }

    public static class Recipient {
        public Picture[] pictureList;
        public Certificate certificate;
        public Availability availability;
        public enRecipientType type;
        public String displayName;
        public String emailAddress;
        public int pictureCount;
    }

    public static class Picture {
        public enPicturesStatus_t status;
        public String data;
    }

    public static class Certificate {
        public String[] certList;
        public enCertificatesStatus_t status;
        public int certCount;
        public int recipientCount;
        public String miniCert;
    }

    public static class Availability {
        public enAvailabilityStatus_t status;
        public String mergedFreeBusy;
    }
}
