# The Windows setup program, varnel-<version>-x86_64-setup.exe in <build>/setup/: the target
# varnel_setup strips varnel.exe and varnel_helper.exe and packs them with WebView2Loader.dll and
# the uninstaller through packaging/windows/make-setup.sh (Debian's makensis; the pages' pictures
# are drawn from the program icon's drawing). It is not part of the default
# build; scripts/package builds it.
if(NOT TARGET varnel OR NOT TARGET varnel_helper)
  return()
endif()
find_program(VARNEL_MAKENSIS makensis)
if(NOT VARNEL_MAKENSIS)
  message(STATUS "makensis is missing (scripts/setup): no target varnel_setup")
  return()
endif()
include(${CMAKE_SOURCE_DIR}/cmake/webview2.cmake)

set(VARNEL_SETUP_FILE ${CMAKE_BINARY_DIR}/setup/varnel-${PROJECT_VERSION}-x86_64-setup.exe)
set(_setup_dir ${CMAKE_SOURCE_DIR}/packaging/windows)
set(_icon ${CMAKE_BINARY_DIR}/app/win32-resources/varnel.ico)
add_custom_command(
  OUTPUT ${VARNEL_SETUP_FILE}
  COMMAND ${CMAKE_COMMAND} -E env STRIP=${CMAKE_STRIP}
          ${_setup_dir}/make-setup.sh ${PROJECT_VERSION} $<TARGET_FILE:varnel> $<TARGET_FILE:varnel_helper>
          ${VARNEL_WEBVIEW2_LOADER} ${_icon} ${VARNEL_SETUP_FILE}
  DEPENDS varnel varnel_helper ${_icon} ${VARNEL_WEBVIEW2_LOADER} ${_setup_dir}/make-setup.sh
          ${_setup_dir}/varnel.nsi ${_setup_dir}/uninstall.nsi ${_setup_dir}/common.nsh
          ${_setup_dir}/draw_pictures.py ${CMAKE_SOURCE_DIR}/app/src/shell/win32/resources/draw_icon.py
  COMMENT "Making the setup program varnel-${PROJECT_VERSION}-x86_64-setup.exe"
  VERBATIM)
add_custom_target(varnel_setup DEPENDS ${VARNEL_SETUP_FILE})

# The test program that drives an installed varnel.exe in the setup's own tests.
if(VARNEL_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/packaging/windows ${CMAKE_BINARY_DIR}/tests/packaging/windows)
endif()
