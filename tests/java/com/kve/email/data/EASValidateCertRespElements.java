// The certificate-validation result the bridge builds: the overall status and one status per
// certificate.
package com.kve.email.data;

public class EASValidateCertRespElements {
    public int mValidationStatus;
    public int mTotStatus;
    public int[] mCertStatus;
}
