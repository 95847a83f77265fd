# SPDX-License-Identifier: MIT
# Installs the build into a prefix other than the configured one, as `cmake --install <build>
# --prefix P` does, and checks that orvaconf, its manual page and its bash completion land
# under P and that P/bin/orvaconf runs from there without a library search path, even with
# the prefix's libraries gone: it carries the library's code and needs only the system's.
# Run with -DBUILD_DIR=... -DSTAGE=... -DBINDIR=... -DLIBDIR=... -DMANDIR=... -DDATADIR=...
# -DPLATFORMDIR=... (the last five relative to the prefix).
file(REMOVE_RECURSE "${STAGE}")
set(prefix "${STAGE}/elsewhere")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(program "${prefix}/${BINDIR}/orvaconf")
foreach(installed "${program}" "${MANDIR}/man1/orvaconf.1" "${LIBDIR}/liborvautils.so.1"
                  "${DATADIR}/bash-completion/completions/orvaconf")
  if(NOT IS_ABSOLUTE "${installed}")
    set(installed "${prefix}/${installed}")
  endif()
  if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

file(READ_ELF "${program}" RPATH rpath RUNPATH runpath)
if(NOT "${rpath}${runpath}" STREQUAL "")
  message(FATAL_ERROR "installed orvaconf has RPATH '${rpath}' and RUNPATH '${runpath}'")
endif()

foreach(libraries "${LIBDIR}" "${PLATFORMDIR}")
  if(NOT libraries STREQUAL "")
    file(REMOVE_RECURSE "${prefix}/${libraries}")
  endif()
endforeach()
set(conf "${STAGE}/service.conf")
file(WRITE "${conf}" "# settings\n[net]\nport = 80\n")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${program}" set "${conf}" net port 81
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH "${program}" get "${conf}" net port
  OUTPUT_VARIABLE value ERROR_VARIABLE error RESULT_VARIABLE status)
file(READ "${conf}" text)
file(REMOVE_RECURSE "${STAGE}")
if(NOT status EQUAL 0 OR NOT value STREQUAL "81\n" OR NOT text STREQUAL "# settings\n[net]\nport = 81\n")
  message(FATAL_ERROR "installed orvaconf from ${prefix}: status ${status}, output "
                      "'${value}${error}', file '${text}'")
endif()
