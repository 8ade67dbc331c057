# Tethered capture: the camera loop over libgphoto2, filing, folder watching.
pkg_check_modules(GPHOTO2 REQUIRED IMPORTED_TARGET libgphoto2)

add_library(velmora_capture STATIC
  src/capture/camera_loop.cpp
  src/capture/complement.cpp
  src/capture/control.cpp
  src/capture/event.cpp
  src/capture/filing.cpp
  src/capture/gphoto.cpp
  src/capture/jpeg_scan.cpp
)
target_link_libraries(velmora_capture PUBLIC velmora_store velmora_logging PRIVATE PkgConfig::GPHOTO2)

# The scripted camera and clock: tests and benchmarks only.
add_library(velmora_capture_script STATIC src/capture/scripted_camera.cpp)
target_link_libraries(velmora_capture_script PUBLIC velmora_capture)

if(VELMORA_BUILD_TESTS)
  file(GLOB CAPTURE_TEST_SOURCES CONFIGURE_DEPENDS tests/capture/*.cpp)
  add_executable(velmora_capture_tests ${CAPTURE_TEST_SOURCES})
  target_link_libraries(velmora_capture_tests PRIVATE velmora_core velmora_capture_script
                        velmora_test_support PkgConfig::GPHOTO2 PkgConfig::TURBOJPEG
                        GTest::gtest_main)
  target_include_directories(velmora_capture_tests PRIVATE tests/core)
  # Tests whose suite name ends in Concurrency also run under ThreadSanitizer
  # (scripts/tsan.sh runs the label).
  add_test(NAME capture COMMAND velmora_capture_tests --gtest_filter=-*Concurrency.*:Gphoto*)
  add_test(NAME capture_concurrency COMMAND velmora_capture_tests --gtest_filter=*Concurrency.*)
  set_tests_properties(capture capture_concurrency PROPERTIES TIMEOUT 300)
  set_tests_properties(capture_concurrency PROPERTIES LABELS concurrency)
  # libgphoto2 itself; the stack of what its drivers leave behind is only
  # readable with the slow unwinder.
  add_test(NAME capture_gphoto COMMAND velmora_capture_tests --gtest_filter=Gphoto*)
  set_tests_properties(capture_gphoto PROPERTIES ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/capture/lsan.supp:fast_unwind_on_malloc=0")
endif()

if(VELMORA_BUILD_BENCH)
  add_executable(bench_capture bench/bench_capture.cpp)
  target_link_libraries(bench_capture PRIVATE velmora_core velmora_capture_script
                        benchmark::benchmark)
endif()
