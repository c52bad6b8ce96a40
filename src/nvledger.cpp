// nvledger.cpp: the process entry point of the ledger's companion command.
#include "nvledger/cli.h"

int main(int argc, char** argv) { return nvburn::nvledger::main_entry(argc, argv); }
