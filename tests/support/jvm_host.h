// The JVM host of JNI tests: one Java VM per test binary, created before the first test with
// -Xcheck:jni and the fixture classes on its class path, never destroyed. Any test during which
// the VM prints a warning fails the binary.
#pragma once

#include <jni.h>

#include <string>

namespace tavi::test {

JavaVM *jvm();
JNIEnv *env();  // the calling thread's environment, attaching the thread when needed
void loadNative(const char *path);           // System.load through the fixtures' loader
jclass findClass(const char *slashed_name);  // a global reference; fails the test if absent
std::string jvmOutput();                     // what the VM printed so far in this test
void clearJvmOutput();
// The text of a string a Java call just returned, its local reference deleted; "<call failed>"
// (the exception cleared) when the call raised or gave null.
std::string takeJavaText(jstring text);

}  // namespace tavi::test
