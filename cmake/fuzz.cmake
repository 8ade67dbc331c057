# libFuzzer targets for every reader of outside input: each fuzz/fuzz_*.cpp
# becomes one executable, built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer. The libraries they reach are instrumented for
# coverage so the fuzzer can steer into the readers.
if(NOT VELMORA_BUILD_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VELMORA_BUILD_FUZZ needs clang's libFuzzer: configure with "
                      "-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
endif()

set(VELMORA_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                            -fno-omit-frame-pointer)
foreach(lib velmora_base velmora_store velmora_import velmora_export)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${VELMORA_FUZZ_SANITIZERS})
endforeach()

file(GLOB VELMORA_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
add_custom_target(velmora_fuzzers)
foreach(src ${VELMORA_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${VELMORA_FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${VELMORA_FUZZ_SANITIZERS})
  target_link_libraries(${name} PRIVATE velmora_import velmora_export velmora_store PkgConfig::LIBZIP
                                        PkgConfig::EXPAT PkgConfig::GSF)
  add_dependencies(velmora_fuzzers ${name})
endforeach()

# The capture library needs libgphoto2; its JPEG check stands alone.
if(TARGET fuzz_jpeg_scan)
  target_sources(fuzz_jpeg_scan PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/capture/jpeg_scan.cpp)
endif()

# The shell is not configured in this build; the bridge's table needs no GTK,
# so its sources join its fuzzer directly.
if(TARGET fuzz_bridge)
  target_sources(fuzz_bridge PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/bridge_calls.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/src/bridge/protocol.cpp)
  target_link_libraries(fuzz_bridge PRIVATE velmora_logging)
endif()
