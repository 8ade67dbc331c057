# Tools around the pupil list import: the read and import benchmark, the
# libFuzzer targets (their own clang build, see scripts/fuzz.sh) and the
# short fuzz runs that ctest makes in the normal test build.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)

if(VELMORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(bench_import bench/bench_import.cpp)
  target_link_libraries(bench_import PRIVATE velmora_import benchmark::benchmark)
endif()

# Each fuzzer runs a few seconds on its seeds, from the clang build that
# scripts/test.sh makes in VELMORA_FUZZ_DIR; without that build the tests
# are reported as skipped.
if(VELMORA_BUILD_TESTS AND NOT VELMORA_BUILD_FUZZ)
  set(VELMORA_FUZZ_DIR "${CMAKE_CURRENT_SOURCE_DIR}/build/fuzz"
      CACHE PATH "Build folder of the libFuzzer targets run by the fuzz_smoke tests")
  set(VELMORA_FUZZ_SMOKE_SECONDS 4 CACHE STRING "Seconds each fuzz_smoke test runs its fuzzer")
  file(GLOB _fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  foreach(src ${_fuzz_sources})
    get_filename_component(name ${src} NAME_WE)
    add_test(NAME fuzz_smoke_${name}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/scripts/fuzz.sh smoke ${name}
                     ${VELMORA_FUZZ_SMOKE_SECONDS})
    set_tests_properties(fuzz_smoke_${name} PROPERTIES
      SKIP_RETURN_CODE 77 TIMEOUT 120 LABELS fuzz
      ENVIRONMENT "VELMORA_FUZZ_DIR=${VELMORA_FUZZ_DIR};VELMORA_CORPUS_DIR=${CMAKE_CURRENT_SOURCE_DIR}/../shared/corpus")
  endforeach()
endif()
