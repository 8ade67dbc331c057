# Compiles the page bundle folder into a C source holding a GResource, so the
# program carries its page. Without a built page a placeholder is embedded.
# Usage: cmake -DUI_DIR=... -DPLACEHOLDER_DIR=... -DWORK_DIR=... -DOUTPUT=...
#              -DCOMPILER=glib-compile-resources -P shell_gresource.cmake
set(source_dir "${UI_DIR}")
if(NOT EXISTS "${UI_DIR}/index.html")
  set(source_dir "${PLACEHOLDER_DIR}")
endif()

file(GLOB_RECURSE files RELATIVE "${source_dir}" LIST_DIRECTORIES false "${source_dir}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/velmora/ui\">\n")
foreach(f IN LISTS files)
  string(REPLACE "&" "&amp;" name "${f}")
  string(REPLACE "<" "&lt;" name "${name}")
  string(APPEND xml "    <file>${name}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")

file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/ui.gresource.xml.new" "${xml}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${WORK_DIR}/ui.gresource.xml.new" "${WORK_DIR}/ui.gresource.xml")

execute_process(
  COMMAND "${COMPILER}" --sourcedir "${source_dir}" --generate-source --c-name velmora_ui
          --target "${WORK_DIR}/ui_resources.c.new" "${WORK_DIR}/ui.gresource.xml"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed on ${source_dir}")
endif()
# Only a changed bundle recompiles the program.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${WORK_DIR}/ui_resources.c.new" "${OUTPUT}")
