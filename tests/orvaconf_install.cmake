# Installs the build into a staging root (DESTDIR) and checks that orvaconf and its manual
# page land under the prefix, and that the installed program finds the installed library.
# Run with -DBUILD_DIR=... -DSTAGE=... -DBINDIR=... -DLIBDIR=... -DMANDIR=...
#          -DEXPECTED_RUNPATH=... (empty when the libdir is a system directory)
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install "${BUILD_DIR}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(program "${STAGE}${BINDIR}/orvaconf")
foreach(installed "${program}" "${STAGE}${MANDIR}/man1/orvaconf.1" "${STAGE}${LIBDIR}/liborvautils.so.1")
  if(NOT EXISTS "${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

file(READ_ELF "${program}" RUNPATH runpath RPATH rpath)
if(NOT "${runpath}${rpath}" STREQUAL "${EXPECTED_RUNPATH}")
  message(FATAL_ERROR "installed orvaconf searches '${runpath}${rpath}', not '${EXPECTED_RUNPATH}'")
endif()

# The staged library stands in for the one that the RUNPATH names once installed for real.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${STAGE}${LIBDIR} "${program}" --version
                OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version MATCHES "^orvaconf \\(liborvautils\\) ")
  message(FATAL_ERROR "installed orvaconf --version: status ${status}, output '${version}'")
endif()
file(REMOVE_RECURSE "${STAGE}")
