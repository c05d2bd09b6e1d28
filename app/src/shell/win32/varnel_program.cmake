# Windows: the window backend (Win32 + WebView2) and varnel.exe, a windowed program (no console)
# with its resources (icon group 32512, version block, manifest) and the SDK's WebView2Loader.dll
# copied beside it; the program loads the loader from its own folder at run time. Without the
# WebView2 SDK (scripts/setup-third-party) both are left out.
include(${CMAKE_SOURCE_DIR}/cmake/webview2.cmake)
if(NOT VARNEL_HAVE_WEBVIEW2)
  return()
endif()
enable_language(RC)

set(_win32_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _win32_src CONFIGURE_DEPENDS ${_win32_dir}/*.cpp)
add_library(varnel_shell_win32 STATIC ${_win32_src})
target_link_libraries(varnel_shell_win32 PUBLIC varnel_app webview2_sdk user32 ole32 shlwapi shell32 uuid)

# The icon group is drawn at build time from the drawing in resources/draw_icon.py.
set(_win32_gen ${CMAKE_CURRENT_BINARY_DIR}/win32-resources)
find_program(VARNEL_PYTHON3 python3 REQUIRED)
add_custom_command(
  OUTPUT ${_win32_gen}/varnel.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_win32_gen}
  COMMAND ${VARNEL_PYTHON3} ${_win32_dir}/resources/draw_icon.py ${_win32_gen}/varnel.ico
  DEPENDS ${_win32_dir}/resources/draw_icon.py
  COMMENT "Drawing the program icon"
  VERBATIM)

varnel_platform_sources(_main_src ${CMAKE_CURRENT_SOURCE_DIR}/src)
list(FILTER _main_src INCLUDE REGEX "/src/main[^/]*\\.cpp$")
if(NOT _main_src)
  return()
endif()
add_executable(varnel WIN32 ${_main_src} ${_win32_dir}/resources/varnel.rc)
target_link_libraries(varnel PRIVATE varnel_shell_win32)
target_include_directories(varnel PRIVATE ${_win32_gen} ${_win32_dir}/resources)
set_source_files_properties(${_win32_dir}/resources/varnel.rc PROPERTIES
  OBJECT_DEPENDS "${_win32_gen}/varnel.ico;${_win32_dir}/resources/varnel.manifest")
add_custom_command(TARGET varnel POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VARNEL_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:varnel>/WebView2Loader.dll
  VERBATIM)
