# layers.cmake: the floors of the house, from the ground up: each layer's folder under src/, and the
# layers it builds on directly. The build and the include check both read this table; the README's
# layout section says the same in words.
#
#   NVBURN_LAYERS            the layers, lowest first
#   NVBURN_LAYER_<L>_USES    the layers directly below L that L builds on
#   NVBURN_LAYER_<L>_SEES    every layer L may include from, itself among them (USES, closed downward)
#   NVBURN_LAYER_<L>_TARGET  the static library of L
# A layer's name is its folder with "/" as "_" (platform/sim: platform_sim).

set(NVBURN_LAYERS util core config hw ledger image platform/sim platform/linux decode main nvledger)

set(NVBURN_LAYER_util_USES "")
set(NVBURN_LAYER_core_USES util)
set(NVBURN_LAYER_config_USES core)
set(NVBURN_LAYER_hw_USES core)
set(NVBURN_LAYER_ledger_USES core)
set(NVBURN_LAYER_image_USES config)
set(NVBURN_LAYER_platform_sim_USES hw)
set(NVBURN_LAYER_platform_linux_USES hw)
set(NVBURN_LAYER_decode_USES image)
set(NVBURN_LAYER_main_USES image hw ledger platform/sim platform/linux)
set(NVBURN_LAYER_nvledger_USES ledger)

function(nvburn_layer_key layer out)
  string(REPLACE "/" "_" key "${layer}")
  set(${out} ${key} PARENT_SCOPE)
endfunction()

# Every layer sees itself and everything below the layers it uses.
foreach(layer IN LISTS NVBURN_LAYERS)
  nvburn_layer_key(${layer} key)
  set(sees ${layer})
  foreach(used IN LISTS NVBURN_LAYER_${key}_USES)
    nvburn_layer_key(${used} used_key)
    if(NOT DEFINED NVBURN_LAYER_${used_key}_SEES)
      message(FATAL_ERROR "layers.cmake: ${layer} uses ${used}, which is not below it in NVBURN_LAYERS")
    endif()
    list(APPEND sees ${NVBURN_LAYER_${used_key}_SEES})
  endforeach()
  list(REMOVE_DUPLICATES sees)
  set(NVBURN_LAYER_${key}_SEES ${sees})
  set(NVBURN_LAYER_${key}_TARGET nvburn_${key})
endforeach()
