// controller_models.h: the controller models a simulated function can carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nvburn::sim {

/// One model: how it names itself in a bench file and the revision bytes it
/// shows at +0x42 and +0x43, from which the tool tells the models apart.
struct ControllerModel {
  std::string_view name;
  std::uint8_t reg42;
  std::uint8_t reg43;
  bool family;  ///< false for an Ethernet controller of another make
};

inline constexpr std::array<ControllerModel, 9> ControllerModels{{
    {"5170", 0x00, 0x00, true},
    {"5170A", 0x00, 0x70, true},
    {"5170B", 0x00, 0x78, true},
    {"5176", 0x00, 0x7C, true},
    {"5170C", 0x00, 0x74, true},
    {"5170C+", 0x80, 0x74, true},
    {"5140", 0x80, 0x78, true},
    {"5141", 0xC0, 0x74, true},
    {"foreign", 0x00, 0x00, false},
}};

/// The model of that name, if there is one.
std::optional<ControllerModel> model_named(std::string_view name);

/// The model names, comma separated, for an error message.
std::string model_names();

}  // namespace nvburn::sim
