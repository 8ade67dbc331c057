# End-to-end tests: e2e/run.sh drives the built velmora under a private Xvfb
# display through WebKitWebDriver. Needs the shell target and e2e/node_modules
# (scripts/setup.sh installs both the tools and the npm packages).
if(VELMORA_BUILD_TESTS AND TARGET velmora)
  set(VELMORA_E2E_TIMEOUT 1500 CACHE STRING "Seconds the end-to-end run may take")
  math(EXPR _velmora_e2e_inner "${VELMORA_E2E_TIMEOUT} - 60")
  add_test(NAME e2e
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run.sh
      --binary $<TARGET_FILE:velmora>
      --out ${CMAKE_CURRENT_BINARY_DIR}/e2e
      --timeout ${_velmora_e2e_inner})
  set_tests_properties(e2e PROPERTIES TIMEOUT ${VELMORA_E2E_TIMEOUT} LABELS e2e)
endif()
