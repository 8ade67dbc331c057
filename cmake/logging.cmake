# The logging facade, its sinks and its line format.
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)

add_library(velmora_logging STATIC
  src/logging/logging.cpp
  src/logging/log_format.cpp
  src/logging/rotating_file_sink.cpp
)
target_link_libraries(velmora_logging PUBLIC velmora_base spdlog::spdlog fmt::fmt)

if(VELMORA_BUILD_TESTS)
  file(GLOB LOGGING_TEST_SOURCES CONFIGURE_DEPENDS tests/logging/*.cpp)
  if(LOGGING_TEST_SOURCES)
    add_executable(velmora_logging_tests ${LOGGING_TEST_SOURCES})
    target_link_libraries(velmora_logging_tests PRIVATE velmora_logging velmora_test_support
                          GTest::gtest_main)
    add_test(NAME logging COMMAND velmora_logging_tests)
  endif()
endif()
