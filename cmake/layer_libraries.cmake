# layer_libraries.cmake: one static library per layer of cmake/layers.cmake, with an include folder
# that shows it only the layers it may see, linked only with the layers it builds on; and for each
# layer a program that links the whole of its library with nothing else, so that a call into a
# layer above it fails the build as an undefined reference.

set(NVBURN_LAYER_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/layers)

# The include folder of layer `key`: a link to each folder of src/ it may see, and nothing else.
function(nvburn_layer_include_folder key)
  set(folder ${NVBURN_LAYER_INCLUDE_ROOT}/${key})
  file(REMOVE_RECURSE ${folder})
  foreach(seen IN LISTS NVBURN_LAYER_${key}_SEES)
    get_filename_component(parent ${folder}/${seen} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${seen} ${folder}/${seen} SYMBOLIC)
  endforeach()
endfunction()

# Gives `target` the include folder of layer `key`, in place of src/.
function(nvburn_use_layer_includes target key)
  target_include_directories(${target} PRIVATE ${NVBURN_LAYER_INCLUDE_ROOT}/${key})
endfunction()

function(nvburn_add_layer layer)
  nvburn_layer_key(${layer} key)
  set(target ${NVBURN_LAYER_${key}_TARGET})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${layer}/*.cpp)
  # The ledger's PostgreSQL engine, or its stand-in, is chosen by the caller.
  list(FILTER sources EXCLUDE REGEX "/ledger/postgres_[a-z_]*\\.cpp$")
  add_library(${target} STATIC ${sources})
  nvburn_layer_include_folder(${key})
  nvburn_use_layer_includes(${target} ${key})
  foreach(used IN LISTS NVBURN_LAYER_${key}_USES)
    nvburn_layer_key(${used} used_key)
    target_link_libraries(${target} PUBLIC ${NVBURN_LAYER_${used_key}_TARGET})
  endforeach()
endfunction()

# A program that takes every object of `library` and links nothing but what `library` links.
function(nvburn_link_whole name library)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/cmake/layer_link_main.cpp ${ARGN})
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
endfunction()

function(nvburn_check_layer_links)
  foreach(layer IN LISTS NVBURN_LAYERS)
    nvburn_layer_key(${layer} key)
    nvburn_link_whole(nvburn_${key}_links ${NVBURN_LAYER_${key}_TARGET})
  endforeach()
endfunction()
