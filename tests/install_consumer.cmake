# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, checks the layout, the SONAME, its links, the place
# of the platform stand-ins and the exported symbols, then builds and runs one caller through
# find_package(orvautils) and one through pkg-config.
#
# Variables: BUILD_DIR, WORK_DIR, GENERATOR, CXX, CXX_FLAGS, LINK_FLAGS, PKG_CONFIG, NM,
# PLATFORM_DIR (the stand-ins' install directory relative to the prefix; empty when the build
# uses the platform's own libraries).
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()


file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(lib "${prefix}/lib")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# Layout: headers, the library and its two links, pkg-config and CMake package files.
foreach(file include/orvautils/ConfParser.h include/orvautils/ProcessRunner.h
             include/orvautils/StringUtils.h include/orvautils/Export.h lib/liborvautils.so.1.0.0
             lib/pkgconfig/orvautils.pc lib/cmake/orvautils/orvautilsConfig.cmake
             lib/cmake/orvautils/orvautilsConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(link_target "liborvautils.so.1;liborvautils.so.1.0.0" "liborvautils.so;liborvautils.so.1")
  list(GET link_target 0 link)
  list(GET link_target 1 target)
  if(NOT IS_SYMLINK "${lib}/${link}")
    message(FATAL_ERROR "${link} is not a symbolic link")
  endif()
  file(READ_SYMLINK "${lib}/${link}" points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${link} points to ${points_to}, not ${target}")
  endif()
endforeach()

# The stand-ins live in their private directory only, found through the library's RUNPATH.
if(PLATFORM_DIR)
  foreach(standin liborvacore.so.6 liborvacredentials.so.6)
    if(NOT EXISTS "${prefix}/${PLATFORM_DIR}/${standin}" OR EXISTS "${lib}/${standin}")
      message(FATAL_ERROR "${standin} is not installed in ${PLATFORM_DIR} alone")
    endif()
  endforeach()
  file(RELATIVE_PATH to_platform "${lib}" "${prefix}/${PLATFORM_DIR}")
  file(READ_ELF "${lib}/liborvautils.so.1.0.0" RUNPATH runpath RPATH rpath)
  if(NOT "${runpath}" STREQUAL "$ORIGIN/${to_platform}" OR NOT "${rpath}" STREQUAL "")
    message(FATAL_ERROR "the library has RUNPATH '${runpath}' and RPATH '${rpath}'")
  endif()
endif()

run(${CMAKE_OBJDUMP} -p "${lib}/liborvautils.so.1.0.0")
string(REGEX MATCH "SONAME +([^\n]+)" soname_line "${output}")
if(NOT CMAKE_MATCH_1 STREQUAL "liborvautils.so.1")
  message(FATAL_ERROR "SONAME is '${CMAKE_MATCH_1}'")
endif()

# Only ORVAUtils:: leaves the library (its vtables and type information included), beside the
# absolute symbols that name its version nodes.
run(${NM} -D -C --defined-only "${lib}/liborvautils.so.1.0.0")
string(REGEX REPLACE "[^\n]* [A-Za-z] (vtable for |typeinfo for |typeinfo name for )?ORVAUtils::[^\n]*\n" "" foreign "${output}")
string(REGEX REPLACE "[0-9a-f]+ A ORVAUTILS_[0-9.]+\n" "" foreign "${foreign}")
if(NOT foreign STREQUAL "")
  message(FATAL_ERROR "symbols outside ORVAUtils:: exported:\n${foreign}")
endif()

# The caller: loads a file and reads it back through the API.
file(WRITE "${WORK_DIR}/consumer.conf" "[net]\nport = 8080\nhosts = a, b\n")
file(WRITE "${WORK_DIR}/src/consumer.cpp" [=[
#include <orvautils/ConfParser.h>
#include <orvautils/StringUtils.h>
#include <cstdio>
int main(int argc, char** argv)
{
    ORVAUtils::ConfParser conf(argv[argc - 1]);
    std::vector<std::string> hosts;
    const bool ok = conf.getInt("net", "port", 0) == 8080 &&
                    conf.getOptions("net", "hosts", ", ", hosts) == 1 && hosts.size() == 2 &&
                    ORVAUtils::TrimString(" x ") == "x";
    std::puts(ok ? "consumer ok" : "consumer: wrong results");
    return ok ? 0 : 1;
}
]=])
file(WRITE "${WORK_DIR}/src/CMakeLists.txt" [=[
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(orvautils 1 REQUIRED)
add_executable(consumer consumer.cpp)
target_link_libraries(consumer PRIVATE orvautils::orvautils)
]=])

# Through the CMake package; the build RPATH points at the prefix.
run(${CMAKE_COMMAND} -S "${WORK_DIR}/src" -B "${WORK_DIR}/cmake-build" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DCMAKE_PREFIX_PATH=${prefix}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/cmake-build")
run("${WORK_DIR}/cmake-build/consumer" "${WORK_DIR}/consumer.conf")
if(NOT output MATCHES "consumer ok")
  message(FATAL_ERROR "find_package consumer: ${output}")
endif()

# Through pkg-config, as a Makefile would. The prefix is not a system one, so the caller is
# linked with an rpath to its libdir (as the README says); it then runs with no variable
# pointing at the prefix.
if(NOT PKG_CONFIG)
  message("pkg-config not found: the pkg-config consumer was not built")
  return()
endif()
set(ENV{PKG_CONFIG_PATH} "${lib}/pkgconfig")
run(${PKG_CONFIG} --cflags --libs orvautils)
separate_arguments(pc_flags UNIX_COMMAND "${output}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
run(${CXX} -std=c++17 ${cxx_flags} "${WORK_DIR}/src/consumer.cpp" -o "${WORK_DIR}/pc-consumer"
    ${pc_flags} "-Wl,-rpath,${lib}")
run("${WORK_DIR}/pc-consumer" "${WORK_DIR}/consumer.conf")
if(NOT output MATCHES "consumer ok")
  message(FATAL_ERROR "pkg-config consumer: ${output}")
endif()
