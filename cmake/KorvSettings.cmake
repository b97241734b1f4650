# Build settings of the installer. The defaults make the demo build, which downloads from
# the demo server on this machine (demo/). A product build sets these on the command line.
set(KORV_BASE_URL "http://127.0.0.1:8642/quenmoor/data/" CACHE STRING
    "Download location of the product's archives, ending in /")
