# SPDX-License-Identifier: MIT
# Installs the build into a staging root (DESTDIR) and checks that orvaconf and its manual
# page land under the prefix, and that the installed program, run from the prefix, finds the
# installed library and everything that the library needs.
# Run with -DBUILD_DIR=... -DSTAGE=... -DPREFIX=... -DBINDIR=... -DLIBDIR=... -DMANDIR=...
#          -DEXPECTED_RPATH=... (empty when the libdir is a system directory)
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install "${BUILD_DIR}"
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

set(program "${BINDIR}/orvaconf")
foreach(installed "${program}" "${MANDIR}/man1/orvaconf.1" "${LIBDIR}/liborvautils.so.1")
  if(NOT EXISTS "${STAGE}${installed}")
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

file(READ_ELF "${STAGE}${program}" RPATH rpath RUNPATH runpath)
if(NOT "${rpath}" STREQUAL "${EXPECTED_RPATH}" OR NOT "${runpath}" STREQUAL "")
  message(FATAL_ERROR "installed orvaconf has RPATH '${rpath}' and RUNPATH '${runpath}', "
                      "not RPATH '${EXPECTED_RPATH}'")
endif()

# Running it where it belongs needs the staged prefix in place of the real one: a private
# mount namespace gives that without touching the system, as root.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(UNSHARE unshare)
if(NOT uid STREQUAL "0" OR NOT UNSHARE OR NOT IS_DIRECTORY "${PREFIX}")
  message("SKIPPED: running the installed orvaconf needs root, unshare and an existing ${PREFIX}")
  file(REMOVE_RECURSE "${STAGE}")
  return()
endif()
execute_process(COMMAND ${UNSHARE} --mount true RESULT_VARIABLE private_mounts ERROR_QUIET)
if(NOT private_mounts EQUAL 0)
  message("SKIPPED: no private mount namespace here (unshare --mount fails, e.g. in a chroot)")
  file(REMOVE_RECURSE "${STAGE}")
  return()
endif()
execute_process(
  COMMAND ${UNSHARE} --mount sh -c "mount --bind \"$1\" \"$2\" && exec \"$3\" --version"
          sh "${STAGE}${PREFIX}" "${PREFIX}" "${program}"
  OUTPUT_VARIABLE version ERROR_VARIABLE error RESULT_VARIABLE status)
file(REMOVE_RECURSE "${STAGE}")
if(NOT status EQUAL 0 OR NOT version MATCHES "^orvaconf \\(liborvautils\\) ")
  message(FATAL_ERROR "installed orvaconf --version: status ${status}, output '${version}${error}'")
endif()
