# Build switches shared by every component: warnings, sanitizers and export control.
option(ZENTO_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZENTO_TSAN "Build with ThreadSanitizer" OFF)
option(ZENTO_BUILD_TESTS "Build the test suites" ON)
# `./run demo` builds only what the demo runs (the engine, its add-on, the stand-in media engine and
# the capture library), so it needs only their Debian packages.
option(ZENTO_DEMO_ONLY "Build only what the meeting demo runs" OFF)
option(ZENTO_FUZZ "Build the libFuzzer targets (clang only; every object instrumented for them)" OFF)

if(ZENTO_ASAN AND ZENTO_TSAN)
  message(FATAL_ERROR "ZENTO_ASAN and ZENTO_TSAN cannot be combined")
endif()

add_compile_options(-Wall -Wextra)

# GCC 12 reports false "may be used uninitialized" warnings inside the standard library when the
# sanitizers instrument it.
# Sanitizer builds optimise with -O1 and keep line tables only (-g1): reports still give file and
# line for every frame, and the build, which CI makes from scratch, takes about 40 % less time
# than with -O2 -g (measured on five of our larger sources).
if(ZENTO_ASAN OR ZENTO_TSAN)
  add_compile_options(-Wno-maybe-uninitialized -O1 -g1)
endif()
if(ZENTO_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZENTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZENTO_FUZZ needs clang (see tools/fuzz)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZENTO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Shared libraries export only what their version script lists; everything else stays local,
# including the standard-library template instances the compiler would otherwise make public.
function(zento_export_only target version_script)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${version_script}")
  # clang leaves the sanitizer runtime to the program, so a fuzz build's libraries keep its symbols open.
  if(NOT ZENTO_FUZZ)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
endfunction()
