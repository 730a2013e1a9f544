// Entry point of attestkeyprov.
#include "attest/tool/attest_tool.h"

int main(int argc, char **argv) { return MLTool_Main(argc, argv); }
