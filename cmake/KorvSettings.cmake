# Build settings of the installer. The defaults make the demo build, which downloads from
# the demo server on this machine (demo/). A product build sets these on the command line.
set(KORV_BASE_URL "http://127.0.0.1:8642/quenmoor/data/" CACHE STRING
    "Download location of the product's archives, ending in /")

# The SHA-256 digest (hex) of each archive on the download server; the installer unpacks
# nothing whose digest differs. Leave all four empty for the demo build, which takes the
# digests of the demo archives it makes; a product build sets all four.
set(KORV_SHA256_UNZDLL "" CACHE STRING "SHA-256 of UnzDll.zip")
set(KORV_SHA256_ZIPDLL "" CACHE STRING "SHA-256 of ZipDll.zip")
set(KORV_SHA256_KORVANEUPDATE "" CACHE STRING "SHA-256 of KorvaneUpdate.zip")
set(KORV_SHA256_KORVANE "" CACHE STRING "SHA-256 of Korvane.zip")
set(KORV_PRODUCT_DIGESTS OFF)
foreach(key UNZDLL ZIPDLL KORVANEUPDATE KORVANE)
  if(NOT KORV_SHA256_${key} STREQUAL "")
    set(KORV_PRODUCT_DIGESTS ON)
  endif()
endforeach()
if(KORV_PRODUCT_DIGESTS)
  foreach(key UNZDLL ZIPDLL KORVANEUPDATE KORVANE)
    string(TOLOWER "${KORV_SHA256_${key}}" KORV_SHA256_${key})
    if(NOT KORV_SHA256_${key} MATCHES "^[0-9a-f]+$")
      message(FATAL_ERROR "KORV_SHA256_${key} must be a SHA-256 digest in hex (all four are needed)")
    endif()
    string(LENGTH "${KORV_SHA256_${key}}" length)
    if(NOT length EQUAL 64)
      message(FATAL_ERROR "KORV_SHA256_${key} must be a SHA-256 digest in hex (all four are needed)")
    endif()
  endforeach()
endif()
set(KORV_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
set(KORV_SETTINGS_TEMPLATE ${PROJECT_SOURCE_DIR}/app/KorvBuildSettings.h.in)
