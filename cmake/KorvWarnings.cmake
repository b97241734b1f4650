# Warnings for every target of the project; -Werror when KORV_WERROR is on (CI).
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
                    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(KORV_WERROR)
  add_compile_options(-Werror)
endif()
