# Start-up steps that need no window system: the camera drivers' environment,
# the resource folder, the diagnostic line.
find_package(fmt REQUIRED)

file(GLOB APP_SOURCES CONFIGURE_DEPENDS src/app/*.cpp)
add_library(velmora_app STATIC ${APP_SOURCES})
target_link_libraries(velmora_app PUBLIC velmora_base PRIVATE fmt::fmt)
# A program run from the build tree finds its resources in the source tree.
target_compile_definitions(velmora_app PRIVATE VELMORA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

if(VELMORA_BUILD_TESTS)
  file(GLOB APP_TEST_SOURCES CONFIGURE_DEPENDS tests/app/*.cpp)
  if(APP_TEST_SOURCES)
    add_executable(velmora_app_tests ${APP_TEST_SOURCES})
    target_link_libraries(velmora_app_tests PRIVATE velmora_app velmora_test_support
                          GTest::gtest_main)
    add_test(NAME app COMMAND velmora_app_tests)
  endif()
endif()
