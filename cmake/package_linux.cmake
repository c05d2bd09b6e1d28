# What a Linux user installs. `cmake --install` lays it out under the prefix (/usr unless another
# is given), and `cpack -G DEB` in the release build makes the Debian package of the same files
# under /usr (packaging/linux/make-deb.sh, run by scripts/package):
#   lib/varnel/varnel, lib/varnel/varnel_helper   the helper is found beside the running program
#   bin/varnel -> ../lib/varnel/varnel            (/proc/self/exe names the real file)
#   share/applications/com.quilmere.varnel.desktop, share/metainfo/com.quilmere.varnel.metainfo.xml
#   share/icons/hicolor/<N>x<N>/apps/com.quilmere.varnel.png, drawn by the Windows icon's drawing
#   share/polkit-1/actions/com.quilmere.varnel.policy   the password prompt for the helper installed
#     as /usr/lib/varnel/varnel_helper (polkit reads actions from /usr/share alone); pkexec starting
#     that very file asks with Varnel's message, a helper anywhere else keeps pkexec's general one
#   share/doc/varnel/copyright, share/doc/varnel/changelog.gz, share/man/man1/varnel.1.gz
if(NOT TARGET varnel OR NOT TARGET varnel_helper)
  return()
endif()

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Where cmake --install lays out Varnel" FORCE)
endif()
# Folders get the same mode whatever the umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(_linux_src ${CMAKE_SOURCE_DIR}/packaging/linux)
set(_linux_gen ${CMAKE_BINARY_DIR}/packaging/linux)
set(_app_id com.quilmere.varnel)
set(_icon_sizes 16 24 32 48 64 128 256)

file(MAKE_DIRECTORY ${_linux_gen})
file(CREATE_LINK ../lib/varnel/varnel ${_linux_gen}/varnel SYMBOLIC)

# The icons and the compressed changelog and manual page are made with the programs: they are
# installed with them.
find_program(VARNEL_PYTHON3 python3 REQUIRED)
find_program(VARNEL_GZIP gzip REQUIRED)
set(_drawing_dir ${CMAKE_SOURCE_DIR}/app/src/shell/win32/resources)
set(_icons "")
foreach(size IN LISTS _icon_sizes)
  list(APPEND _icons ${_linux_gen}/icons/${size}x${size}/apps/${_app_id}.png)
endforeach()
add_custom_command(
  OUTPUT ${_icons}
  COMMAND ${VARNEL_PYTHON3} ${_linux_src}/draw_icons.py ${_drawing_dir} ${_linux_gen}/icons
  DEPENDS ${_linux_src}/draw_icons.py ${_drawing_dir}/draw_icon.py
  COMMENT "Drawing the icons of the hicolor theme"
  VERBATIM)
foreach(doc IN ITEMS changelog varnel.1)
  add_custom_command(
    OUTPUT ${_linux_gen}/${doc}.gz
    COMMAND sh -c "${VARNEL_GZIP} -9 -n <\"$1\" >\"$2\"" sh ${_linux_src}/${doc} ${_linux_gen}/${doc}.gz
    DEPENDS ${_linux_src}/${doc}
    VERBATIM)
endforeach()
add_custom_target(varnel_linux_package_files ALL
                  DEPENDS ${_icons} ${_linux_gen}/changelog.gz ${_linux_gen}/varnel.1.gz)

# The programs resolve every symbol at start, so their relocations can be made read-only.
target_link_options(varnel PRIVATE -Wl,-z,relro,-z,now)
target_link_options(varnel_helper PRIVATE -Wl,-z,relro,-z,now)

install(TARGETS varnel varnel_helper RUNTIME DESTINATION lib/varnel)
install(FILES ${_linux_gen}/varnel DESTINATION bin)
install(FILES ${_linux_src}/${_app_id}.desktop DESTINATION share/applications)
install(FILES ${_linux_src}/${_app_id}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${_linux_src}/${_app_id}.policy DESTINATION share/polkit-1/actions)
install(FILES ${_linux_src}/copyright ${_linux_gen}/changelog.gz DESTINATION share/doc/varnel)
install(FILES ${_linux_gen}/varnel.1.gz DESTINATION share/man/man1)
foreach(size IN LISTS _icon_sizes)
  install(FILES ${_linux_gen}/icons/${size}x${size}/apps/${_app_id}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# The Debian package. Its Depends are read from the programs (dpkg-shlibdeps), plus pkexec,
# which starts the helper. SOURCE_DATE_EPOCH in cpack's environment dates every entry.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR quilmere)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quilmere <varnel@corvane.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://download.corvane.com/downloads/varnel/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS pkexec)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[set up edge boxes by writing their system image to a memory card
Varnel downloads the system image of the chosen edge box from the maker's
catalogue, verifies it, writes it to a memory card and reads the card back to
check it. For Raspberry Pi boards it can put first-boot settings on the card.
Writing the card needs administrator approval, asked for through pkexec.]=])
include(CPack)
