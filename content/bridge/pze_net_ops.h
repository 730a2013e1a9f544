// Script operations for sockets, HTTP requests, downloads and URL jumps. The handlers (declared in
// content/script/pz_script_ops.h) read their sub-operation and operands from the bytecode, call
// the script machine's socket script service or its internet service's HTTP script and download
// services, and store out-values into script variables. Operands are read whether or not the
// service exists, so the next statement always starts where it should.
#pragma once

#include "content/base/pz_str.h"

// The download name completed with the default extension: unchanged when it holds a '.' anywhere,
// otherwise followed by ".pze".
CPZStr AddDefaultExtention(const CPZStr &name);
