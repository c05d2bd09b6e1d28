# Brotli's decoder for the Windows build: the libraries brotlicommon and brotlidec compiled for
# MinGW from Brotli's own sources (Debian's source package, fetched by scripts/setup-third-party
# into build/third_party/brotli). Defines the target `brotlidec` when the sources are there.
set(VARNEL_BROTLI_SOURCE_DIR ${CMAKE_SOURCE_DIR}/build/third_party/brotli CACHE PATH
    "Brotli's source tree (scripts/setup-third-party)")
if(TARGET brotlidec)
  return()
endif()
if(NOT EXISTS ${VARNEL_BROTLI_SOURCE_DIR}/c/dec/decode.c)
  message(STATUS "Brotli's sources are missing (scripts/setup-third-party): no Brotli decoder for Windows")
  return()
endif()
file(GLOB _brotli_common ${VARNEL_BROTLI_SOURCE_DIR}/c/common/*.c)
file(GLOB _brotli_dec ${VARNEL_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(brotlicommon STATIC ${_brotli_common})
add_library(brotlidec STATIC ${_brotli_dec})
foreach(t brotlicommon brotlidec)
  target_include_directories(${t} SYSTEM PUBLIC ${VARNEL_BROTLI_SOURCE_DIR}/c/include)
  target_compile_options(${t} PRIVATE -w)
  set_target_properties(${t} PROPERTIES C_STANDARD 99)
endforeach()
target_link_libraries(brotlidec PUBLIC brotlicommon)
