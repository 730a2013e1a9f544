# The engine release's session set-up, package 1 and tree details, and the Lock And Wipe object:
# the engine files they replace and the release's own files.
list(APPEND LAW_ENGINE_REPLACED)
list(APPEND LAW_ENGINE_VARIANTS jni/app/lawmo/qxa_lawmo.cc)
