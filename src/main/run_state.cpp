// run_state.cpp: the run's initial state.
#include "main/run_state.h"

namespace nvburn {

ConfigFileNames default_config_file_names() {
  ConfigFileNames names;
  for (std::size_t v = 0; v < names.size(); ++v) names[v] = std::string(VariantTable[v].config_file);
  return names;
}

RunState::RunState(std::vector<std::string> arguments) : args(std::move(arguments)) {}

}  // namespace nvburn
