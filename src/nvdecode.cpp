// nvdecode.cpp: the process entry point of the companion command.
#include "decode/cli.h"

int main(int argc, char** argv) { return nvburn::decode::main_entry(argc, argv); }
