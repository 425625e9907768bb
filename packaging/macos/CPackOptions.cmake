# Read by cpack as it runs (CPACK_PROJECT_CONFIG_FILE), when the signing identity is known.
if(CPACK_GENERATOR STREQUAL "DragNDrop")
  # hdiutil fails now and then with "Resource busy" on build machines: tried again. CPack
  # splits the command it runs at spaces, so the checkout's path must hold none.
  set(CPACK_COMMAND_HDIUTIL "${CPACK_LUMIKON_MACOS_DIR}/hdiutil-retry.sh")
  # Without a Developer ID the bundle has only an ad-hoc signature, and the name says so.
  if("$ENV{LUMIKON_CODESIGN_IDENTITY}" STREQUAL "")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-unsigned")
  endif()
endif()
