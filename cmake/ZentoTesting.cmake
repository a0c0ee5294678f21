# One way to declare a test suite: a GoogleTest program registered with CTest.
#   zento_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                  [TIMEOUT <seconds>] [WRAPPER <program>] [ENVIRONMENT <VAR=value...>] [NO_SANITIZERS]
#                  [RESOURCE_LOCK <name>] [REMOTE_MEDIA])
# WRAPPER runs the test program through another one (umockdev-wrapper, say). RESOURCE_LOCK keeps
# the suite's tests from running at the same time as any other test holding the same lock.
# REMOTE_MEDIA is for a suite whose members receive each other's media: remote media travels only
# through the development stack's SFUs, which carry it inside a private network namespace
# (devstack/media-namespace; Janus offers no loopback candidates). The suite runs inside one and
# takes turns with the other media suites (lock zento_media). ThreadSanitizer cannot follow the
# media path (GStreamer's DTLS hands data between threads inside GLib and OpenSSL, out of its
# sight, and runs too slowly for real-time sound): a ThreadSanitizer build runs the suite outside,
# with ZENTO_REMOTE_MEDIA_UNCHECKED defined to the reason, and the suite skips its media checks.
# Suites declared under common/, platform/, engine/, capture/ and rtc_standin/ (native code that
# runs inside the host process) get the label "sanitizers" and belong to the target
# zento_sanitizer_suites: ./run test --asan and --tsan build that target and run that label.
# NO_SANITIZERS leaves a suite out (say why next to it).
if(ZENTO_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_custom_target(zento_sanitizer_suites)
  # Run-time options of the sanitized suites, put before any the caller sets (later ones win), so
  # ctest alone runs them as ./run test does. Child processes (drivers, helpers) inherit them.
  set(ZENTO_SANITIZER_ENVIRONMENT)
  if(ZENTO_TSAN)
    set(ZENTO_SANITIZER_ENVIRONMENT
      "TSAN_OPTIONS=string_prepend:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp:halt_on_error=1:second_deadlock_stack=1:")
  elseif(ZENTO_ASAN)
    set(ZENTO_SANITIZER_ENVIRONMENT "UBSAN_OPTIONS=string_prepend:print_stacktrace=1:")
  endif()
endif()

function(zento_add_test)
  if(NOT ZENTO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_SANITIZERS;REMOTE_MEDIA" "NAME;TIMEOUT;WRAPPER;RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_REMOTE_MEDIA AND ZENTO_TSAN)
    set(remote_media_unchecked "ThreadSanitizer cannot follow the media path (GStreamer's DTLS)")
  elseif(ARG_REMOTE_MEDIA)
    set(ARG_WRAPPER ${PROJECT_SOURCE_DIR}/devstack/media-namespace)
    set(ARG_RESOURCE_LOCK zento_media)
  endif()
  set(labels ${ARG_LABELS})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT ARG_NO_SANITIZERS AND folder MATCHES "^(common|platform|engine|capture|rtc_standin)(/|$)")
    list(APPEND labels sanitizers)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  if(ZENTO_ASAN)
    target_sources(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/test_support/LeakSuppressions.cpp)
  endif()
  if("sanitizers" IN_LIST labels)
    add_dependencies(zento_sanitizer_suites ${ARG_NAME})
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(remote_media_unchecked)
    target_compile_definitions(${ARG_NAME} PRIVATE ZENTO_REMOTE_MEDIA_UNCHECKED="${remote_media_unchecked}")
  endif()
  if(ARG_WRAPPER)
    set_property(TARGET ${ARG_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${ARG_WRAPPER})
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}")
  if(ARG_RESOURCE_LOCK)
    # First, so that an empty label list cannot swallow the property's name.
    set(properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK} ${properties})
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ZENTO_SANITIZER_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT_MODIFICATION "${ZENTO_SANITIZER_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
