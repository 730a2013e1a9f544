// An engine enumeration value as the e-mail application holds it: the engine's number in
// swigValue.
package com.kve.email.data;

public final class enResponseStatus_t {
    public int swigValue;

    public int swigValue() {
        return swigValue;
    }
}
