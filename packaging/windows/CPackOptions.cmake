# Per-generator settings, read by CPack for each generator in turn.
if(CPACK_GENERATOR STREQUAL "ZIP")
  string(REPLACE "-setup" "-portable" CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}")
endif()
