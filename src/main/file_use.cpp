// file_use.cpp: the /f file that no adapter used.
#include "main/file_use.h"

#include "main/switches.h"

namespace nvburn {

bool works_from_replaced_file(const Pass& pass) {
  return pass.MapMode == MapModeKind::ConfigFile && pass.variant == kReplaceableVariant;
}

void tell_unused_file(const std::vector<std::string>& args, bool ReplacedFileUsed, Console& con) {
  const Options options = read_switches(args, kMaxAdapterChoice);
  const std::size_t replaced = variant_index(kReplaceableVariant);
  const std::string& name = options.config_file_names[replaced];
  if (ReplacedFileUsed || name == default_config_file_names()[replaced]) return;
  if (options.uses_map())
    con.hint("/f " + name + " was not used: a " + (options.RunMode == RunModeKind::WriteMap ? "/w" : "/r") +
             " run works from 5170X.map");
  else
    con.hint("/f " + name + " was not used: no adapter of this run is a 5170C on PCI, the only model whose file "
                            "it replaces");
}

}  // namespace nvburn
