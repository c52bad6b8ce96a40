# check_static.cmake: fails unless NVBURN_BINARY runs on a system with nothing but a kernel.
# Usage: cmake -DNVBURN_BINARY=build-static/nvburn -P cmake/check_static.cmake
if(NOT NVBURN_BINARY OR NOT EXISTS "${NVBURN_BINARY}")
  message(FATAL_ERROR "check_static: no binary at '${NVBURN_BINARY}'")
endif()

find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} --program-headers --dynamic "${NVBURN_BINARY}"
  OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_static: readelf cannot read ${NVBURN_BINARY}")
endif()
if(headers MATCHES "INTERP|\\(NEEDED\\)")
  message(FATAL_ERROR "check_static: ${NVBURN_BINARY} needs a dynamic loader or shared libraries")
endif()

# In a root directory that holds nothing but the binary there is no /sys, so
# a sound run prints the banner and ends as on a PC without a PCI BIOS.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
  message(STATUS "check_static: ${NVBURN_BINARY} has no dynamic dependencies (run as root to start it in an empty root)")
  return()
endif()
string(RANDOM LENGTH 8 tag)
set(bare "/tmp/nvburn-bare-${tag}")
file(MAKE_DIRECTORY "${bare}")
file(COPY "${NVBURN_BINARY}" DESTINATION "${bare}")
get_filename_component(name "${NVBURN_BINARY}" NAME)
execute_process(COMMAND chroot "${bare}" "/${name}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(REMOVE_RECURSE "${bare}")
if(status EQUAL 125)
  message(WARNING "check_static: chroot is not allowed here; only the dynamic dependencies were checked")
  return()
endif()
if(NOT out STREQUAL "NVB (v.600)  PCI system is not found !!! \n" OR NOT status EQUAL 2)
  message(FATAL_ERROR "check_static: in an empty root, ${name} exited with '${status}' and printed '${out}' "
                      "(standard error: '${err}')")
endif()
message(STATUS "check_static: ${NVBURN_BINARY} is static and runs in an empty root")
