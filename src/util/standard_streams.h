// standard_streams.h: descriptors 0, 1 and 2 held open before a program opens anything of its own.
#pragma once

namespace nvburn {

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
/// no file the program opens later (a configuration file, a PCI function's
/// configuration space, the bench) takes the place of standard input, output
/// or error and receives the program's texts. Called first by every program's
/// entry. False when one of them stays closed (no /dev/null): the program
/// must then end at once, having opened nothing.
bool keep_standard_descriptors();

}  // namespace nvburn
