# SPDX-License-Identifier: MIT
# Stored fuzz inputs as ordinary tests: each target is built with a plain main() that runs it
# over its regression inputs (inputs that once failed) and its seed corpus, against the shared
# library as a caller links it.
include(${CMAKE_CURRENT_LIST_DIR}/sources.cmake)

foreach(target IN LISTS ORVAUTILS_FUZZ_TARGETS)
  add_executable(${target}_replay
    ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp ${ORVAUTILS_FUZZ_SUPPORT}
    ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_link_libraries(${target}_replay PRIVATE orvautils orvautils_warnings)
  # The library's private headers, for constants the targets share with it.
  target_include_directories(${target}_replay PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME ${target}_replay COMMAND ${target}_replay
    ${CMAKE_CURRENT_LIST_DIR}/regressions/${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
endforeach()
