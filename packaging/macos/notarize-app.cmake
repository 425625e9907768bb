# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the signed bundle is staged and before the DMG is
# made of it: the bundle is notarized and stapled, so that a copy dragged out of the DMG carries
# its own ticket.
file(GLOB bundles "${CPACK_TEMPORARY_DIRECTORY}/*.app" "${CPACK_TEMPORARY_DIRECTORY}/*/*.app")
list(LENGTH bundles found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "expected one bundle to notarize in ${CPACK_TEMPORARY_DIRECTORY}, found: ${bundles}")
endif()
execute_process(COMMAND "${CPACK_LUMIKON_MACOS_DIR}/notarize.sh" ${bundles}
                COMMAND_ERROR_IS_FATAL ANY)
