# check_static.cmake: fails unless NVBURN_BINARY (nvburn or nvledger) runs on a system with nothing but a kernel.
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

# In a root directory that holds nothing but the binary: nvburn finds no /sys
# and ends as on a PC without a PCI BIOS; nvledger creates a SQLite ledger
# there, and names what the static build lacks for a PostgreSQL one.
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

# Runs the binary in the empty root; fails unless it prints `expected` and exits with `expected_status`.
function(run_bare expected expected_status)
  execute_process(COMMAND chroot "${bare}" "/${name}" ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(status EQUAL 125)
    set(chroot_refused TRUE PARENT_SCOPE)
    return()
  endif()
  if(NOT out STREQUAL "${expected}" OR NOT status EQUAL ${expected_status})
    file(REMOVE_RECURSE "${bare}")
    message(FATAL_ERROR "check_static: in an empty root, ${name} ${ARGN} exited with '${status}' and printed '${out}' "
                        "(standard error: '${err}')")
  endif()
endfunction()

if(name STREQUAL "nvledger")
  run_bare("created the ledger sqlite:/line.db at schema version 3\n" 0 --ledger=sqlite:/line.db init)
  run_bare("" 1 --ledger=postgresql://ledger/line list)
else()
  run_bare("NVB (v.600)  PCI system is not found !!! \n" 2)
endif()
file(REMOVE_RECURSE "${bare}")
if(chroot_refused)
  message(WARNING "check_static: chroot is not allowed here; only the dynamic dependencies were checked")
  return()
endif()
message(STATUS "check_static: ${NVBURN_BINARY} is static and runs in an empty root")
