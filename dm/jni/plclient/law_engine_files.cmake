# The engine release's client platform layer (log output, registry file, storage files) and its
# HTTP connection: the engine files they replace and the release's own files.
list(APPEND LAW_ENGINE_REPLACED
  sdk/source/platform/qxa_pl_log.cc
  sdk/source/platform/qxa_client_pl_registry.cc
  sdk/source/platform/qxa_client_pl_storage.cc)
list(APPEND LAW_ENGINE_VARIANTS
  jni/plclient/client_pl_log.cc
  jni/plclient/client_pl_registry.cc
  jni/plclient/client_pl_storage.cc
  eraseagent/law_conn_url.cc)
