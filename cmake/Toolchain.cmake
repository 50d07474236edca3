set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# The layers end up inside one shared module, which exports only its Node-API entry points.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

find_program(CCACHE ccache)
if(CCACHE)
  # Paths relative to the project let several checkouts share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

# Dependencies are included as system headers, so these apply to our own code only.
if(MSVC)
  add_compile_options(/W4 /utf-8 /DNOMINMAX)
else()
  add_compile_options(-Wall -Wextra -Wpedantic -Wsuggest-override -Woverloaded-virtual)
endif()
if(NOT TONVELLA_MODULE_ONLY)
  set(CMAKE_COMPILE_WARNING_AS_ERROR ON)
endif()

set(TONVELLA_SANITIZERS "" CACHE STRING "Sanitizers to build with, as -fsanitize names them")
if(TONVELLA_SANITIZERS)
  # GCC's flow analysis sees uninitialised values in instrumented library code where there are none.
  add_compile_options(-O1 -g1 -fno-omit-frame-pointer -fsanitize=${TONVELLA_SANITIZERS} -fno-sanitize-recover=all
                      -Wno-maybe-uninitialized)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${TONVELLA_SANITIZERS})
endif()
