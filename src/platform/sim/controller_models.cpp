// controller_models.cpp: looking up a controller model by name.
#include "platform/sim/controller_models.h"

namespace nvburn::sim {

std::optional<ControllerModel> model_named(std::string_view name) {
  for (const ControllerModel& model : ControllerModels)
    if (model.name == name) return model;
  return std::nullopt;
}

std::string model_names() {
  std::string names;
  for (const ControllerModel& model : ControllerModels) {
    if (!names.empty()) names += ", ";
    names += model.name;
  }
  return names;
}

}  // namespace nvburn::sim
