// nvburn.cpp: the process entry point.
#include "main/driver.h"

int main(int argc, char** argv) { return nvburn::main_entry(argc, argv); }
