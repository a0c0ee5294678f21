# Node-API add-ons: `.node` modules that a plain require() loads, and their `node --test` suites.
#
# The headers come from npm packages pinned in cmake/node_api/package-lock.json: `node-api-headers`
# (the C Node-API) and `node-addon-api` (its C++ wrapper). The build installs them with `npm ci`
# into <build>/node_api/node_modules, so every add-on compiles against the same headers whatever
# Node is installed. Node-API functions are not linked: the host process provides them at load.
#
#   zento_node_api            interface target: the C Node-API headers
#   zento_node_addon_api      interface target: node-addon-api's headers (includes the above)
#   zento_add_node_addon(<target> SOURCES <files...> [LIBS <targets...>])
#       builds bin/<target>.node
#   zento_add_node_test(NAME <name> FILES <test files...> [ENVIRONMENT <VAR=value...>]
#                       [TIMEOUT <seconds>] [LABELS <labels...>] [RESOURCE_LOCK <name>] [REMOTE_MEDIA])
#       registers `node --test <files>` with CTest; the tests find the build's programs and add-ons
#       in $ZENTO_BIN_DIR. RESOURCE_LOCK keeps it from running beside tests that take the same lock.
#       REMOTE_MEDIA runs Node inside a private network namespace (devstack/media-namespace), where
#       the development stack's SFUs carry media between members, taking turns with the other media
#       suites (lock zento_media).
include_guard(GLOBAL)

find_program(ZENTO_NODE NAMES node nodejs REQUIRED)
find_program(ZENTO_NPM NAMES npm REQUIRED)

set(ZENTO_NODE_API_KIT_DIR ${CMAKE_BINARY_DIR}/node_api)
set(_kit_source ${CMAKE_CURRENT_LIST_DIR}/node_api)
set(_kit_stamp ${ZENTO_NODE_API_KIT_DIR}/npm-ci.stamp)
file(MAKE_DIRECTORY ${ZENTO_NODE_API_KIT_DIR})
add_custom_command(
  OUTPUT ${_kit_stamp}
  COMMAND ${CMAKE_COMMAND} -E copy ${_kit_source}/package.json ${_kit_source}/package-lock.json
          ${ZENTO_NODE_API_KIT_DIR}
  COMMAND ${ZENTO_NPM} ci --ignore-scripts --no-audit --no-fund --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${_kit_stamp}
  WORKING_DIRECTORY ${ZENTO_NODE_API_KIT_DIR}
  DEPENDS ${_kit_source}/package.json ${_kit_source}/package-lock.json
  COMMENT "Installing the Node-API headers with npm ci"
  VERBATIM)
add_custom_target(zento_node_api_kit DEPENDS ${_kit_stamp})

# zento_npm_ci(<target> <folder> <source folder>): installs the npm packages pinned in the source
# folder's package-lock.json into <folder>/node_modules with npm ci; <target> stands for them.
function(zento_npm_ci target folder source)
  file(MAKE_DIRECTORY ${folder})
  add_custom_command(
    OUTPUT ${folder}/npm-ci.stamp
    COMMAND ${CMAKE_COMMAND} -E copy ${source}/package.json ${source}/package-lock.json ${folder}
    COMMAND ${ZENTO_NPM} ci --ignore-scripts --no-audit --no-fund --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${folder}/npm-ci.stamp
    WORKING_DIRECTORY ${folder}
    DEPENDS ${source}/package.json ${source}/package-lock.json
    COMMENT "Installing the packages of ${source} with npm ci"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${folder}/npm-ci.stamp)
endfunction()

add_library(zento_node_api INTERFACE)
target_include_directories(zento_node_api INTERFACE ${ZENTO_NODE_API_KIT_DIR}/node_modules/node-api-headers/include)
add_dependencies(zento_node_api zento_node_api_kit)

add_library(zento_node_addon_api INTERFACE)
target_include_directories(zento_node_addon_api INTERFACE ${ZENTO_NODE_API_KIT_DIR}/node_modules/node-addon-api)
target_link_libraries(zento_node_addon_api INTERFACE zento_node_api)

function(zento_add_node_addon target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".node")
  target_link_libraries(${target} PRIVATE zento_node_api ${ARG_LIBS})
  add_dependencies(${target} zento_node_api_kit)
endfunction()

# Node itself is not built with the sanitizers: under AddressSanitizer its runtime is preloaded so
# an instrumented add-on can load (Node's own allocations are not leak-checked); under
# ThreadSanitizer the suites are left out, since V8's uninstrumented threads only give noise.
if(ZENTO_ASAN)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(_node_test_sanitizer_env "LD_PRELOAD=${_asan_runtime}" "ASAN_OPTIONS=detect_leaks=0")
endif()

function(zento_add_node_test)
  if(NOT ZENTO_BUILD_TESTS OR ZENTO_TSAN)
    return()
  endif()
  cmake_parse_arguments(ARG "REMOTE_MEDIA" "NAME;TIMEOUT;RESOURCE_LOCK" "FILES;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(wrapper)
  if(ARG_REMOTE_MEDIA)
    set(wrapper ${PROJECT_SOURCE_DIR}/devstack/media-namespace)
    set(ARG_RESOURCE_LOCK zento_media)
  endif()
  set(environment "ZENTO_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ${_node_test_sanitizer_env} ${ARG_ENVIRONMENT})
  add_test(NAME ${ARG_NAME} COMMAND ${wrapper} ${ZENTO_NODE} --test ${ARG_FILES}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
                       ENVIRONMENT "${environment}")
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
endfunction()
