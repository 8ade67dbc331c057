# The logging facade and the start-up steps that need no window system.
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)

add_library(velmora_logging STATIC
  src/logging.cpp
  src/log_format.cpp
  src/rotating_file_sink.cpp
  src/startup.cpp
)
target_link_libraries(velmora_logging PUBLIC velmora_store spdlog::spdlog fmt::fmt)
# A program run from the build tree finds its resources in the source tree.
target_compile_definitions(velmora_logging PRIVATE VELMORA_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

if(VELMORA_BUILD_TESTS)
  file(GLOB LOGGING_TEST_SOURCES CONFIGURE_DEPENDS tests/logging/*.cpp)
  if(LOGGING_TEST_SOURCES)
    add_executable(velmora_logging_tests ${LOGGING_TEST_SOURCES})
    target_link_libraries(velmora_logging_tests PRIVATE velmora_logging velmora_test_support
                          GTest::gtest_main)
    add_test(NAME logging COMMAND velmora_logging_tests)
  endif()
endif()
