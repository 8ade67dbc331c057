# Pupil list readers and the import into the shoot.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)

file(GLOB IMPORT_SOURCES CONFIGURE_DEPENDS src/import/*.cpp)
add_library(velmora_import STATIC ${IMPORT_SOURCES})
target_link_libraries(velmora_import PUBLIC velmora_store PRIVATE PkgConfig::LIBZIP PkgConfig::EXPAT PkgConfig::GSF)

if(VELMORA_BUILD_TESTS)
  file(GLOB IMPORT_TEST_SOURCES CONFIGURE_DEPENDS tests/import/*.cpp)
  if(IMPORT_TEST_SOURCES)
    add_executable(velmora_import_tests ${IMPORT_TEST_SOURCES})
    target_link_libraries(velmora_import_tests PRIVATE velmora_import velmora_test_support GTest::gtest_main)
    add_test(NAME import COMMAND velmora_import_tests)
  endif()
endif()
