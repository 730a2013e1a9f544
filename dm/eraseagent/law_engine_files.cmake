# The engine release's component table, utilities and keyed configuration store: the engine files
# they replace and the release's own files. The component numbering, the component names, the
# context-slot messages, the hex dumps and the string join are selected in place in the engine's
# own files by QXA_ENGINE_RELEASE_LAW.
list(APPEND LAW_ENGINE_REPLACED
  sdk/source/engine/core/config.cc)
list(APPEND LAW_ENGINE_VARIANTS
  eraseagent/qxa_utl_config.cc
  eraseagent/qxa_config.cc
  eraseagent/qxa_pl_time.cc)
