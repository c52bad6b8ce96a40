# ledger_libraries.cmake: the client libraries of the ledger's engines, and Nettle, from Debian.
# Sets NVBURN_LEDGER_LIBRARIES and NVBURN_LEDGER_POSTGRESQL.
#
# A static build links SQLite and Nettle from their .a files. Debian's libpq.a
# cannot be linked statically: it needs GSSAPI (Kerberos) and LDAP, of which
# Debian ships shared libraries only. So a static build leaves PostgreSQL out,
# and its ledger refuses a postgresql:// URI at run time, saying why.
if(NVBURN_STATIC)
  set(suffixes .a)
else()
  set(suffixes .so .a)
endif()

function(nvburn_find_library var name header package)
  find_path(${var}_INCLUDE ${header})
  set(names "")
  foreach(suffix IN LISTS suffixes)
    list(APPEND names lib${name}${suffix})
  endforeach()
  find_library(${var}_LIBRARY NAMES ${names})
  if(NOT ${var}_INCLUDE OR NOT ${var}_LIBRARY)
    message(FATAL_ERROR "the ledger needs ${name} (Debian package ${package}); scripts/deps.sh installs it")
  endif()
  set(${var} ${${var}_LIBRARY} PARENT_SCOPE)
endfunction()

nvburn_find_library(NVBURN_SQLITE3 sqlite3 sqlite3.h libsqlite3-dev)
nvburn_find_library(NVBURN_NETTLE nettle nettle/sha2.h nettle-dev)
set(NVBURN_LEDGER_LIBRARIES ${NVBURN_SQLITE3} ${NVBURN_NETTLE})

if(NVBURN_STATIC)
  set(NVBURN_LEDGER_POSTGRESQL OFF)
  # The static SQLite library needs the math and thread functions of the C library.
  list(APPEND NVBURN_LEDGER_LIBRARIES m pthread ${CMAKE_DL_LIBS})
else()
  set(NVBURN_LEDGER_POSTGRESQL ON)
  find_package(PostgreSQL REQUIRED)
  list(APPEND NVBURN_LEDGER_LIBRARIES PostgreSQL::PostgreSQL)
endif()
