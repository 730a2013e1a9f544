# The engine release's component table, utilities and keyed configuration store: the engine files
# they replace and the release's own files.
list(APPEND LAW_ENGINE_REPLACED)
list(APPEND LAW_ENGINE_VARIANTS)
