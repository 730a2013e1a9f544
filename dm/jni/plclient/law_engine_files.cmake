# The engine release's client platform layer (log output, registry file, storage files) and its
# HTTP connection: the engine files they replace and the release's own files.
list(APPEND LAW_ENGINE_REPLACED)
list(APPEND LAW_ENGINE_VARIANTS)
