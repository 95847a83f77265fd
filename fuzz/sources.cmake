# SPDX-License-Identifier: MIT
# The fuzz targets (each built from <target>.cpp) and the sources they share: the one list of
# them. Used by the libFuzzer build in this directory (which hands it on to the fuzz build
# preset and to fuzz/run) and by the replay of stored inputs in the test suite.
set(ORVAUTILS_FUZZ_TARGETS fuzz_load fuzz_roundtrip fuzz_edit)
set(ORVAUTILS_FUZZ_SUPPORT
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/edit_script.cpp)
