# The page: the Angular production build into ${CMAKE_BINARY_DIR}/ui/browser
# (index.html at its top, embedded by the shell) and the page's unit tests.
find_program(VELMORA_NPX npx)
find_program(VELMORA_NPM npm)
find_program(VELMORA_NODE node)
find_program(VELMORA_TIMEOUT timeout)
if(NOT VELMORA_NPX OR NOT VELMORA_NPM OR NOT VELMORA_NODE OR NOT VELMORA_TIMEOUT)
  message(FATAL_ERROR "The page needs node, npm, npx and timeout (run scripts/setup.sh)")
endif()

# A development page shows the "Logs" entry of the application menu.
option(VELMORA_UI_DEVELOPMENT "Build the page in Angular's development mode" OFF)
if(VELMORA_UI_DEVELOPMENT)
  set(VELMORA_UI_CONFIGURATION development)
  # Development bundles keep the framework's diagnostics, whose texts quote
  # example addresses; only the release bundle is held to the address check.
  set(VELMORA_UI_CHECK ${CMAKE_COMMAND} -E echo "check-urls: skipped for a development page")
else()
  set(VELMORA_UI_CONFIGURATION production)
  set(VELMORA_UI_CHECK ${VELMORA_NODE} "${CMAKE_CURRENT_SOURCE_DIR}/ui/scripts/check-urls.mjs")
endif()

set(VELMORA_UI_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}/ui")
set(VELMORA_UI_OUTPUT_DIR "${CMAKE_BINARY_DIR}/ui")
# The folder the shell serves as the page bundle.
set(VELMORA_UI_DIST_DIR "${VELMORA_UI_OUTPUT_DIR}/browser")
set(VELMORA_UI_INDEX "${VELMORA_UI_DIST_DIR}/index.html")

file(GLOB_RECURSE VELMORA_UI_SOURCES CONFIGURE_DEPENDS
  "${VELMORA_UI_SOURCE_DIR}/src/*.ts"
  "${VELMORA_UI_SOURCE_DIR}/src/*.html"
  "${VELMORA_UI_SOURCE_DIR}/src/*.scss"
  "${VELMORA_UI_SOURCE_DIR}/src/*.css")
list(FILTER VELMORA_UI_SOURCES EXCLUDE REGEX "\\.test\\.ts$")
list(APPEND VELMORA_UI_SOURCES
  "${VELMORA_UI_SOURCE_DIR}/angular.json"
  "${VELMORA_UI_SOURCE_DIR}/package-lock.json"
  "${VELMORA_UI_SOURCE_DIR}/tsconfig.json"
  "${VELMORA_UI_SOURCE_DIR}/tsconfig.app.json"
  "${VELMORA_UI_SOURCE_DIR}/scripts/check-urls.mjs")

set(VELMORA_UI_ENV ${CMAKE_COMMAND} -E env NG_CLI_ANALYTICS=false NG_FORCE_TTY=false CI=true)

add_custom_command(
  OUTPUT "${VELMORA_UI_INDEX}"
  COMMAND ${VELMORA_UI_ENV} ${VELMORA_TIMEOUT} 600
          ${VELMORA_NPX} --no-install ng build --configuration ${VELMORA_UI_CONFIGURATION}
          --output-path "${VELMORA_UI_OUTPUT_DIR}" --progress=false
  COMMAND ${VELMORA_UI_CHECK} "${VELMORA_UI_DIST_DIR}"
  COMMAND ${CMAKE_COMMAND} -E touch "${VELMORA_UI_INDEX}"
  DEPENDS ${VELMORA_UI_SOURCES}
  WORKING_DIRECTORY "${VELMORA_UI_SOURCE_DIR}"
  COMMENT "Building the page"
  VERBATIM)
add_custom_target(velmora_ui ALL DEPENDS "${VELMORA_UI_INDEX}")

if(VELMORA_BUILD_TESTS)
  add_test(NAME page
    COMMAND ${VELMORA_UI_ENV} ${VELMORA_TIMEOUT} 600
            ${VELMORA_NPX} --no-install ng test --watch=false --progress=false
    WORKING_DIRECTORY "${VELMORA_UI_SOURCE_DIR}")
  add_test(NAME page_urls COMMAND ${VELMORA_UI_CHECK} "${VELMORA_UI_DIST_DIR}")
  # No import cycle between the page's files, the tests' included: a cycle ties
  # a leaf module to the whole graph of roots and services.
  add_test(NAME page_cycles
    COMMAND ${VELMORA_TIMEOUT} 300 ${VELMORA_NPM} run --silent check-cycles
    WORKING_DIRECTORY "${VELMORA_UI_SOURCE_DIR}")
endif()
