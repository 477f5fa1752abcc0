# Installs the package for the tests from a copy of r/ with the shared object the build made: `cmake -DSOURCE= -DSTAGE= -DLIBRARY= -DSHLIB= -P`.
# SPDX-License-Identifier: MIT
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}" "${LIBRARY}")
foreach(item DESCRIPTION NAMESPACE configure R man src/Makevars)
  get_filename_component(parent "${STAGE}/${item}" DIRECTORY)
  file(COPY "${SOURCE}/${item}" DESTINATION "${parent}" USE_SOURCE_PERMISSIONS)
endforeach()
get_filename_component(root "${SOURCE}" DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env "CATFIELD_SHLIB=${SHLIB}" "CATFIELD_SOURCE_DIR=${root}" R CMD INSTALL --no-docs --no-multiarch
                        "--library=${LIBRARY}" "${STAGE}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "R CMD INSTALL of the package failed")
endif()
