# Read by cpack as it runs (CPACK_PROJECT_CONFIG_FILE), when the signing identity and whether to
# notarize are known.
if(CPACK_GENERATOR STREQUAL "DragNDrop")
  # hdiutil fails now and then with "Resource busy" on build machines: tried again. CPack
  # splits the command it runs at spaces, so the checkout's path must hold none.
  set(CPACK_COMMAND_HDIUTIL "${CPACK_LUMIKON_MACOS_DIR}/hdiutil-retry.sh")
  # Without a Developer ID the bundle has only an ad-hoc signature, and the name says so.
  if("$ENV{LUMIKON_CODESIGN_IDENTITY}" STREQUAL "")
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-unsigned")
  elseif(NOT "$ENV{LUMIKON_NOTARIZE_APP}" STREQUAL "")
    # The signed bundle is notarized and stapled before it goes into the DMG.
    set(CPACK_PRE_BUILD_SCRIPTS "${CPACK_LUMIKON_MACOS_DIR}/notarize-app.cmake")
  endif()
endif()
