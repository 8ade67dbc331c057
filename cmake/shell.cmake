# The GTK + WebKitGTK shell and the velmora program.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
find_program(VELMORA_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

# The bridge: the shell's parts without GTK, so their tests need no display
# (GLib's main loop is fine: it needs none).
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
file(GLOB BRIDGE_SOURCES CONFIGURE_DEPENDS src/bridge/*.cpp)
add_library(velmora_bridge STATIC ${BRIDGE_SOURCES})
target_link_libraries(velmora_bridge PUBLIC velmora_store velmora_logging PkgConfig::GLIB
                      Threads::Threads)

file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp)
add_library(velmora_shell STATIC ${SHELL_SOURCES})
target_link_libraries(velmora_shell PUBLIC velmora_bridge velmora_core velmora_logging
                      PkgConfig::GTK3 PkgConfig::WEBKIT)

# The page bundle as a GResource. The folder's file list is only known once
# the page is built, so the list is made at build time, every build; the C
# file changes (and the program relinks) only when the bundle did.
if(NOT DEFINED VELMORA_UI_DIST_DIR)
  set(VELMORA_UI_DIST_DIR "${CMAKE_BINARY_DIR}/ui/browser")
endif()
set(VELMORA_UI_RESOURCES_C "${CMAKE_BINARY_DIR}/shell/ui_resources.c")
add_custom_target(velmora_ui_resources
  COMMAND ${CMAKE_COMMAND}
          -DUI_DIR=${VELMORA_UI_DIST_DIR}
          -DPLACEHOLDER_DIR=${CMAKE_CURRENT_SOURCE_DIR}/src/shell/placeholder
          -DWORK_DIR=${CMAKE_BINARY_DIR}/shell/gresource
          -DOUTPUT=${VELMORA_UI_RESOURCES_C}
          -DCOMPILER=${VELMORA_GLIB_COMPILE_RESOURCES}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/shell_gresource.cmake
  BYPRODUCTS ${VELMORA_UI_RESOURCES_C}
  COMMENT "Embedding the page bundle"
  VERBATIM)
if(TARGET velmora_ui)
  add_dependencies(velmora_ui_resources velmora_ui)
endif()

# The generated source goes straight into the program: in a static library
# nothing references it and the linker would drop the bundle.
add_executable(velmora src/main.cpp ${VELMORA_UI_RESOURCES_C})
set_source_files_properties(${VELMORA_UI_RESOURCES_C} PROPERTIES GENERATED TRUE
                            COMPILE_OPTIONS "-w")
add_dependencies(velmora velmora_ui_resources)
target_link_libraries(velmora PRIVATE velmora_shell velmora_app)

if(VELMORA_BUILD_TESTS)
  file(GLOB BRIDGE_TEST_SOURCES CONFIGURE_DEPENDS tests/bridge/*.cpp)
  if(BRIDGE_TEST_SOURCES)
    add_executable(velmora_bridge_tests ${BRIDGE_TEST_SOURCES})
    target_link_libraries(velmora_bridge_tests PRIVATE velmora_bridge velmora_test_support
                          GTest::gtest_main)
    add_test(NAME bridge COMMAND velmora_bridge_tests)
  endif()
endif()

if(VELMORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  # The worst messages under the bridge's bounds (bench/bench_bridge.cpp).
  add_executable(bench_bridge bench/bench_bridge.cpp)
  target_link_libraries(bench_bridge PRIVATE velmora_bridge benchmark::benchmark)
  # Round trips through the real window machinery beside a bare web view;
  # it needs a display, so bench/bridge_roundtrip.sh runs it under Xvfb.
  add_executable(bridge_roundtrip bench/bridge_roundtrip.cpp ${VELMORA_UI_RESOURCES_C})
  add_dependencies(bridge_roundtrip velmora_ui_resources)
  target_link_libraries(bridge_roundtrip PRIVATE velmora_shell)
endif()

# An installed program finds its resources in <prefix>/share/velmora.
include(GNUInstallDirs)
install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES resources/THIRD-PARTY-LICENSES.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora)
install(FILES resources/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES resources/velmora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
