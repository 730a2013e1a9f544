// The Java VM of the benchmarks that call natives through a real VM: created once by the
// benchmark with its fixture jar on the class path, never destroyed.
#pragma once

#include <jni.h>

#include <string>

namespace tavi::bench {

// Creates a VM with the jar on its class path into *vm; the creating thread's environment, or null
// when no VM could be made.
inline JNIEnv *createJavaVm(JavaVM **vm, const char *jar) {
    std::string classPath = std::string("-Djava.class.path=") + jar;
    JavaVMOption options[1];
    options[0].optionString = classPath.data();
    JavaVMInitArgs args{};
    args.version = JNI_VERSION_1_8;
    args.nOptions = 1;
    args.options = options;
    JNIEnv *env = nullptr;
    if (JNI_CreateJavaVM(vm, reinterpret_cast<void **>(&env), &args) != JNI_OK) return nullptr;
    return env;
}

}  // namespace tavi::bench
