# Brotli's decoder for the Windows build: the libraries brotlicommon and brotlidec compiled for
# MinGW from Brotli's own sources (Debian's source package, fetched by scripts/setup-third-party
# into build/third_party/brotli). Defines the target `varnel_brotli_decoder` when the sources
# are there.
set(VARNEL_BROTLI_SOURCE_DIR ${CMAKE_SOURCE_DIR}/build/third_party/brotli CACHE PATH
    "Brotli's source tree (scripts/setup-third-party)")
if(TARGET varnel_brotli_decoder)
  return()
endif()
if(NOT EXISTS ${VARNEL_BROTLI_SOURCE_DIR}/c/dec/decode.c)
  message(STATUS "Brotli's sources are missing (scripts/setup-third-party): no Brotli decoder for Windows")
  return()
endif()
file(GLOB _brotli_common ${VARNEL_BROTLI_SOURCE_DIR}/c/common/*.c)
file(GLOB _brotli_dec ${VARNEL_BROTLI_SOURCE_DIR}/c/dec/*.c)
add_library(varnel_brotli_common STATIC ${_brotli_common})
add_library(varnel_brotli_decoder STATIC ${_brotli_dec})
foreach(t varnel_brotli_common varnel_brotli_decoder)
  target_include_directories(${t} SYSTEM PUBLIC ${VARNEL_BROTLI_SOURCE_DIR}/c/include)
  target_compile_options(${t} PRIVATE -w)
  set_target_properties(${t} PROPERTIES C_STANDARD 99)
endforeach()
target_link_libraries(varnel_brotli_decoder PUBLIC varnel_brotli_common)
