# Build step: fetches one pinned npm package with npm and unpacks it into a folder of the build tree.
#   cmake -DNPM=<npm> -DPACKAGE=<name@version> -DDEST=<folder> -DSTAMP=<file> -P FetchNpmPackage.cmake
foreach(var NPM PACKAGE DEST STAMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "FetchNpmPackage: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${DEST})
file(MAKE_DIRECTORY ${DEST})
execute_process(
  COMMAND ${NPM} pack ${PACKAGE} --ignore-scripts --silent --pack-destination ${DEST}
  WORKING_DIRECTORY ${DEST}
  OUTPUT_VARIABLE tarball OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR tarball STREQUAL "")
  message(FATAL_ERROR "npm pack ${PACKAGE} failed (${result})")
endif()
string(REGEX REPLACE ".*\n" "" tarball "${tarball}")
file(ARCHIVE_EXTRACT INPUT ${DEST}/${tarball} DESTINATION ${DEST})
if(NOT EXISTS ${DEST}/package/package.json)
  message(FATAL_ERROR "${tarball} did not unpack into ${DEST}/package")
endif()
file(TOUCH ${STAMP})
