# Photo and PDF export: image loading, the JPEG export, the contact sheets.
find_package(PkgConfig REQUIRED)
find_package(TBB REQUIRED)
# Decoding goes through libjpeg's own API, whose error manager tells each
# warning apart; encoding through TurboJPEG.
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
# Names the contact sheets' fonts cannot show are written in Latin letters.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
# libharu ships no pkg-config file.
find_library(HPDF_LIBRARY NAMES hpdf REQUIRED)
find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)

file(GLOB EXPORT_SOURCES CONFIGURE_DEPENDS src/export/*.cpp)
add_library(velmora_export STATIC ${EXPORT_SOURCES})
target_include_directories(velmora_export PRIVATE ${HPDF_INCLUDE_DIR})
# The pixel loops (area sums, colour conversions) are vectorized from -O3 on.
target_compile_options(velmora_export PRIVATE $<$<CONFIG:Release>:-O3>)
target_link_libraries(velmora_export
  PUBLIC velmora_store
  PRIVATE PkgConfig::LIBJPEG PkgConfig::TURBOJPEG PkgConfig::LIBPNG PkgConfig::LIBEXIF PkgConfig::ICU
          ${HPDF_LIBRARY} TBB::tbb)

if(VELMORA_BUILD_TESTS)
  # Killed at random points by the crash-safety test.
  add_executable(velmora_export_crash_child tests/export/crash_child/main.cpp)
  target_link_libraries(velmora_export_crash_child PRIVATE velmora_export)

  file(GLOB EXPORT_TEST_SOURCES CONFIGURE_DEPENDS tests/export/*.cpp)
  if(EXPORT_TEST_SOURCES)
    add_executable(velmora_export_tests ${EXPORT_TEST_SOURCES})
    target_compile_definitions(velmora_export_tests PRIVATE
      VELMORA_EXPORT_CRASH_CHILD="$<TARGET_FILE:velmora_export_crash_child>")
    add_dependencies(velmora_export_tests velmora_export_crash_child)
    target_link_libraries(velmora_export_tests PRIVATE velmora_core velmora_export
                          velmora_test_support GTest::gtest_main PkgConfig::TURBOJPEG
                          PkgConfig::LIBPNG)
    add_test(NAME export COMMAND velmora_export_tests --gtest_filter=-*Concurrency*)
    # The shoot held through a run and the workers sharing the name table:
    # these also run under ThreadSanitizer.
    add_test(NAME export_concurrency COMMAND velmora_export_tests --gtest_filter=*Concurrency*)
    set_tests_properties(export_concurrency PROPERTIES LABELS concurrency)
  endif()
endif()

if(VELMORA_BUILD_BENCH)
  # One export run over given photos; bench/export_compare.sh runs it beside
  # the reference tools.
  add_executable(bench_export bench/bench_export.cpp)
  target_link_libraries(bench_export PRIVATE velmora_export)
  # Peak memory of a run whose photos all claim the per-image cap.
  add_executable(bench_memory bench/bench_memory.cpp)
  target_link_libraries(bench_memory PRIVATE velmora_export PkgConfig::LIBJPEG TBB::tbb)
endif()
