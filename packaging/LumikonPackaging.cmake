# Install rules and CPack settings of the downloader, shared by the project's own build and by
# the packaging tests (which package the already-built executable as an imported target).
#
#   lumikon_check_deployment_settings()   refuse settings that would break loader_config.json
#   lumikon_configure_info_plist(<Info.plist>)   the macOS bundle's Info.plist, filled in
#   lumikon_install_application(<target> <loader_config.json> [<proxy helper target>])
#   lumikon_configure_cpack()
#
# LUMIKON_PACKAGE_LAYOUT picks the layout; by default it follows the target system:
#   unix    bin/lumikon-downloader, share/lumikon-downloader/loader_config.json (where
#           resource_dir looks), the proxy helper in libexec/lumikon-downloader/ (where the
#           program looks), a desktop entry and an icon
#   flat    the executable with loader_config.json beside it (Windows; Qt deployed beside them),
#           packaged as an NSIS installer
#   bundle  LumikonDownloader.app with loader_config.json in Contents/Resources (macOS)

include_guard(GLOBAL)

set(LUMIKON_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LUMIKON_VENDOR "ТОРВЕЛИН" CACHE STRING "Maker named in package metadata")
set(LUMIKON_PACKAGE_MAINTAINER "Lumikon Downloader maintainers <lumikon@example.com>"
    CACHE STRING "Maintainer field of the Debian package")
set(LUMIKON_BUNDLE_ID "ru.torvelin.lumikon-downloader" CACHE STRING
    "macOS bundle identifier, also the AppStream component id of the Linux package")
# Software centres show the screenshot only from a web address (AppStream takes no file path);
# the seller publishes docs/screenshot-ready.png there.
set(LUMIKON_SCREENSHOT_URL "https://downloads.example.com/lumikon-downloader/screenshot-ready.png"
    CACHE STRING "Web address of docs/screenshot-ready.png, named in the AppStream metainfo")

if(NOT LUMIKON_PACKAGE_LAYOUT)
  if(WIN32)
    set(LUMIKON_PACKAGE_LAYOUT flat)
  elseif(APPLE)
    set(LUMIKON_PACKAGE_LAYOUT bundle)
  else()
    set(LUMIKON_PACKAGE_LAYOUT unix)
  endif()
endif()

# loader_config.json is written by configure_file without escaping, so a quote, a backslash or a
# control character in a setting would produce a file the program silently ignores.
function(lumikon_check_deployment_settings)
  foreach(name LUMIKON_API_URL LUMIKON_TELEGRAM_URL LUMIKON_FIXED_PLATFORM)
    if("${${name}}" MATCHES "[\"\\\\\t\r\n]")
      message(FATAL_ERROR "${name} must not contain quotes, backslashes or line breaks: "
                          "'${${name}}'")
    endif()
  endforeach()
  string(TOLOWER "${LUMIKON_FIXED_PLATFORM}" platform)
  string(STRIP "${platform}" platform)
  if(NOT platform STREQUAL "" AND NOT platform STREQUAL "windows" AND NOT platform STREQUAL "mac")
    message(WARNING "LUMIKON_FIXED_PLATFORM '${LUMIKON_FIXED_PLATFORM}' is neither windows nor mac: "
                    "the packaged program will let the user choose the version")
  endif()
  if(NOT LUMIKON_API_URL MATCHES "^https://")
    message(WARNING "LUMIKON_API_URL '${LUMIKON_API_URL}' is not https: the program accepts plain "
                    "http only to 127.0.0.1 or localhost, and the Windows self-check fails")
  endif()
endfunction()

# The bundle's Info.plist, made here rather than by CMake's bundle step so that one file, the
# one a test reads on any system, goes into the bundle.
function(lumikon_configure_info_plist output)
  # The system the program is compiled for is the one it asks for.
  include(${LUMIKON_PACKAGING_DIR}/../cmake/macos_deployment_target.cmake)
  set(LUMIKON_MINIMUM_MACOS ${LUMIKON_MACOS_DEPLOYMENT_TARGET})
  if(CMAKE_OSX_DEPLOYMENT_TARGET)
    set(LUMIKON_MINIMUM_MACOS ${CMAKE_OSX_DEPLOYMENT_TARGET})
  endif()
  # The bundle's name on disk (LumikonDownloader.app): Finder shows the Russian name of
  # ru.lproj/InfoPlist.strings only when Info.plist's display name is that name.
  set(LUMIKON_BUNDLE_NAME LumikonDownloader)
  set(LUMIKON_BUNDLE_EXECUTABLE LumikonDownloader)
  configure_file(${LUMIKON_PACKAGING_DIR}/macos/Info.plist.in ${output} @ONLY)
endfunction()

function(_lumikon_shared_qt out_var)
  set(${out_var} FALSE PARENT_SCOPE)
  if(TARGET Qt6::Core)
    get_target_property(type Qt6::Core TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      set(${out_var} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(_lumikon_find_qt_tool out_var name)
  if(TARGET Qt6::${name})
    set(${out_var} "$<TARGET_FILE:Qt6::${name}>" PARENT_SCOPE)
    return()
  endif()
  string(TOUPPER "LUMIKON_${name}" cache_name)
  # vcpkg keeps Qt's host tools in tools/Qt6/bin.
  find_program(${cache_name} NAMES ${name} ${name}6
               HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${QT6_INSTALL_PREFIX}/tools/Qt6/bin"
               REQUIRED)
  set(${out_var} "${${cache_name}}" PARENT_SCOPE)
endfunction()

function(_lumikon_install_executable target destination)
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    install(IMPORTED_RUNTIME_ARTIFACTS ${target} RUNTIME DESTINATION ${destination}
            COMPONENT lumikon)
    # CMake strips only the targets it builds; CPACK_STRIP_FILES asks the same of this one.
    # A file stripped already is kept as it is (stripping again would only stamp a new time),
    # and a Windows program gets the time of its file, so each package carries the same bytes.
    if(CMAKE_STRIP)
      get_target_property(location ${target} IMPORTED_LOCATION)
      get_filename_component(name "${location}" NAME)
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
          file(TIMESTAMP \"${location}\" built \"%s\" UTC)
          execute_process(COMMAND \"${CMAKE_COMMAND}\" -E env SOURCE_DATE_EPOCH=\${built}
                                  \"${CMAKE_STRIP}\" -o \"\${installed}.stripped\" \"\${installed}\"
                          COMMAND_ERROR_IS_FATAL ANY)
          file(SIZE \"\${installed}\" before)
          file(SIZE \"\${installed}.stripped\" after)
          if(after LESS before)
            file(RENAME \"\${installed}.stripped\" \"\${installed}\")
          else()
            file(REMOVE \"\${installed}.stripped\")
          endif()
        endif()"
        COMPONENT lumikon)
    endif()
  else()
    install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT lumikon)
  endif()
endfunction()

# The newest entry of packaging/linux/changelog gives the package's Debian revision and the
# release date that the manual page and the AppStream metainfo carry; it must be for the
# project's version.
function(_lumikon_debian_release)
  file(STRINGS ${LUMIKON_PACKAGING_DIR}/linux/changelog lines)
  list(GET lines 0 head)
  if(NOT head MATCHES "^lumikon-downloader \\(([^)-]+)-([A-Za-z0-9.+~]+)\\) ")
    message(FATAL_ERROR "packaging/linux/changelog does not start with an entry: '${head}'")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/linux/changelog's newest entry is for ${CMAKE_MATCH_1}, the "
                        "project is ${PROJECT_VERSION}: add an entry for the new version")
  endif()
  set(LUMIKON_DEBIAN_REVISION ${CMAKE_MATCH_2} PARENT_SCOPE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
      set(day ${CMAKE_MATCH_1})
      set(year ${CMAKE_MATCH_3})
      set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
      list(FIND months ${CMAKE_MATCH_2} month)
      math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
      string(LENGTH "${month}" digits)
      if(digits EQUAL 1)
        set(month 0${month})
      endif()
      set(LUMIKON_RELEASE_DATE ${year}-${month}-${day} PARENT_SCOPE)
      set(LUMIKON_RELEASE_YEAR ${year} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "packaging/linux/changelog's newest entry has no trailer line")
endfunction()

# Debian wants the changelog and manual pages compressed at the highest level, without a time
# stamp that would make every build differ.
function(_lumikon_gzip input output)
  execute_process(COMMAND gzip -9nc ${input} OUTPUT_FILE ${output} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The width and height a PNG's header gives.
function(_lumikon_png_size png width_var height_var)
  file(READ ${png} header OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING ${header} 0 8 width)
  string(SUBSTRING ${header} 8 8 height)
  math(EXPR width "0x${width}" OUTPUT_FORMAT DECIMAL)
  math(EXPR height "0x${height}" OUTPUT_FORMAT DECIMAL)
  set(${width_var} ${width} PARENT_SCOPE)
  set(${height_var} ${height} PARENT_SCOPE)
endfunction()

# What Debian's policy and software centres ask of the package beside the program: the
# copyright file, the changelog, the manual page and the AppStream metainfo.
function(_lumikon_install_debian_files)
  set(linux ${LUMIKON_PACKAGING_DIR}/linux)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/linux)
  _lumikon_debian_release()
  set(LUMIKON_COPYRIGHT_YEARS 2026)
  if(LUMIKON_RELEASE_YEAR GREATER 2026)
    set(LUMIKON_COPYRIGHT_YEARS 2026-${LUMIKON_RELEASE_YEAR})
  endif()
  configure_file(${linux}/copyright.in ${out}/copyright @ONLY)
  configure_file(${linux}/changelog ${out}/changelog COPYONLY)
  _lumikon_gzip(${out}/changelog ${out}/changelog.Debian.gz)
  configure_file(${linux}/lumikon-downloader.1.in ${out}/lumikon-downloader.1 @ONLY)
  _lumikon_gzip(${out}/lumikon-downloader.1 ${out}/lumikon-downloader.1.gz)
  set(LUMIKON_APPSTREAM_ID ${LUMIKON_BUNDLE_ID})
  _lumikon_png_size(${LUMIKON_PACKAGING_DIR}/../docs/screenshot-ready.png
                    LUMIKON_SCREENSHOT_WIDTH LUMIKON_SCREENSHOT_HEIGHT)
  configure_file(${linux}/lumikon-downloader.metainfo.xml.in
                 ${out}/${LUMIKON_APPSTREAM_ID}.metainfo.xml @ONLY)

  install(FILES ${out}/copyright ${out}/changelog.Debian.gz
          DESTINATION share/doc/lumikon-downloader COMPONENT lumikon)
  install(FILES ${out}/lumikon-downloader.1.gz DESTINATION share/man/man1 COMPONENT lumikon)
  install(FILES ${out}/${LUMIKON_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo
          COMPONENT lumikon)
  set(LUMIKON_DEBIAN_REVISION ${LUMIKON_DEBIAN_REVISION} PARENT_SCOPE)
endfunction()

function(lumikon_install_application target config_file)
  if(LUMIKON_PACKAGE_LAYOUT STREQUAL "unix")
    # The program finds its packaged config through this very layout (bin/ beside share/).
    _lumikon_install_executable(${target} bin)
    # The desktop's proxy lookup, which the program starts itself: not a command for users.
    if(ARGC GREATER 2)
      _lumikon_install_executable(${ARGV2} libexec/lumikon-downloader)
    endif()
    install(FILES ${config_file} DESTINATION share/lumikon-downloader COMPONENT lumikon)
    install(FILES ${LUMIKON_PACKAGING_DIR}/linux/lumikon-downloader.desktop
            DESTINATION share/applications COMPONENT lumikon)
    install(FILES ${LUMIKON_PACKAGING_DIR}/icons/lumikon-downloader.svg
            DESTINATION share/icons/hicolor/scalable/apps COMPONENT lumikon)
    _lumikon_install_debian_files()
    set(LUMIKON_DEBIAN_REVISION ${LUMIKON_DEBIAN_REVISION} PARENT_SCOPE)

  elseif(LUMIKON_PACKAGE_LAYOUT STREQUAL "flat")
    _lumikon_install_executable(${target} .)
    install(FILES ${config_file} DESTINATION . COMPONENT lumikon)
    get_target_property(imported ${target} IMPORTED)
    _lumikon_shared_qt(shared_qt)
    if(WIN32 AND shared_qt AND NOT imported)
      _lumikon_find_qt_tool(windeployqt windeployqt)
      # Qt's DLLs and plugins beside the .exe; the Russian Qt texts are compiled in already.
      install(CODE "
        execute_process(
          COMMAND \"${windeployqt}\" --no-translations --no-system-d3d-compiler --no-opengl-sw
                  --dir \"\${CMAKE_INSTALL_PREFIX}\"
                  \"\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>\"
          COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT lumikon)
    endif()

  elseif(LUMIKON_PACKAGE_LAYOUT STREQUAL "bundle")
    install(TARGETS ${target} BUNDLE DESTINATION . COMPONENT lumikon)
    set(bundle "\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:${target}>.app")
    _lumikon_shared_qt(shared_qt)
    if(shared_qt)
      _lumikon_find_qt_tool(macdeployqt macdeployqt)
      install(CODE "
        execute_process(COMMAND \"${macdeployqt}\" \"${bundle}\" -always-overwrite
                        COMMAND_ERROR_IS_FATAL ANY)"
        COMPONENT lumikon)
    endif()
    # Apple silicon runs nothing unsigned: the Developer ID named in LUMIKON_CODESIGN_IDENTITY
    # when installing (hardened runtime and a secure timestamp, as notarization requires), an
    # ad-hoc signature otherwise.
    install(CODE "
      if(\"\$ENV{LUMIKON_CODESIGN_IDENTITY}\" STREQUAL \"\")
        set(sign_options --sign -)
      else()
        set(sign_options --options runtime --timestamp --sign \"\$ENV{LUMIKON_CODESIGN_IDENTITY}\")
      endif()
      execute_process(COMMAND codesign --force --deep \${sign_options} \"${bundle}\"
                      COMMAND_ERROR_IS_FATAL ANY)"
      COMPONENT lumikon)

  else()
    message(FATAL_ERROR "Unknown LUMIKON_PACKAGE_LAYOUT '${LUMIKON_PACKAGE_LAYOUT}'")
  endif()
endfunction()

macro(lumikon_configure_cpack)
  set(CPACK_PACKAGE_NAME lumikon-downloader)
  set(CPACK_PACKAGE_VENDOR "${LUMIKON_VENDOR}")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Загрузчик ЛУМИКОНА: получение программы по коду доступа")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY LumikonDownloader)
  # Only the application: nothing that tests, tools or the benchmark might install.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};lumikon;/")
  set(CPACK_STRIP_FILES TRUE)
  # Values reach cpack as they are written here (a signing command with quotes, a backslash).
  set(CPACK_VERBATIM_VARIABLES TRUE)

  if(LUMIKON_PACKAGE_LAYOUT STREQUAL "flat")
    # An NSIS installer (from packaging/windows/NSIS.template.in), also buildable on Linux with
    # Debian's makensis for a check of the installer itself.
    # Beside it, a portable ZIP of the same files for those who install nothing.
    set(CPACK_GENERATOR NSIS ZIP)
    set(CPACK_PACKAGE_FILE_NAME "LumikonDownloader-${PROJECT_VERSION}-windows-x64-setup")
    set(CPACK_PROJECT_CONFIG_FILE ${LUMIKON_PACKAGING_DIR}/windows/CPackOptions.cmake)
    set(CPACK_MODULE_PATH ${LUMIKON_PACKAGING_DIR}/windows)
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY LumikonDownloader)
    # Per user: no administrator prompt, and a customer without administrator rights can
    # install it.
    set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\Programs")
    # The release build names the command that signs a file (%1) in LUMIKON_WINDOWS_SIGN_COMMAND
    # when a certificate is configured; the uninstaller inside the installer is signed with it.
    # Uninstall.exe, a program of its own compiled with the installer, is signed the same way.
    set(CPACK_LUMIKON_UNINSTFINALIZE "")
    set(CPACK_LUMIKON_FINALIZE "")
    if(NOT "$ENV{LUMIKON_WINDOWS_SIGN_COMMAND}" STREQUAL "")
      set(CPACK_LUMIKON_UNINSTFINALIZE "!uninstfinalize '$ENV{LUMIKON_WINDOWS_SIGN_COMMAND}' = 0")
      set(CPACK_LUMIKON_FINALIZE "!finalize '$ENV{LUMIKON_WINDOWS_SIGN_COMMAND}' = 0")
    endif()
    set(CPACK_LUMIKON_WINDOWS_DIR ${LUMIKON_PACKAGING_DIR}/windows)
    # The Start-menu shortcut and the Apps & Features entry carry the program's Russian name.
    set(CPACK_NSIS_DISPLAY_NAME "Загрузчик ЛУМИКОНА")
    set(CPACK_NSIS_PACKAGE_NAME "${CPACK_NSIS_DISPLAY_NAME}")
    set(CPACK_NSIS_INSTALLED_ICON_NAME LumikonDownloader.exe)
    set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
    set(CPACK_NSIS_MUI_ICON ${LUMIKON_PACKAGING_DIR}/icons/lumikon-downloader.ico)
    set(CPACK_NSIS_MUI_UNIICON ${LUMIKON_PACKAGING_DIR}/icons/lumikon-downloader.ico)
    set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
    # The installer's texts are in the template itself, in the case each sentence needs.
    # Its welcome and finish picture is drawn here from the icon, with Python's standard
    # library only, which every build machine has.
    find_package(Python3 COMPONENTS Interpreter REQUIRED)
    set(CPACK_LUMIKON_WIZARD_BITMAP ${CMAKE_CURRENT_BINARY_DIR}/windows/installer-wizard.bmp)
    file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/windows)
    execute_process(
      COMMAND ${Python3_EXECUTABLE} ${LUMIKON_PACKAGING_DIR}/windows/make_wizard_bitmap.py
              ${LUMIKON_PACKAGING_DIR}/icons/png/lumikon-downloader-128.png
              ${CPACK_LUMIKON_WIZARD_BITMAP}
      COMMAND_ERROR_IS_FATAL ANY)
  elseif(LUMIKON_PACKAGE_LAYOUT STREQUAL "bundle")
    set(CPACK_GENERATOR DragNDrop)
    set(CPACK_DMG_VOLUME_NAME LumikonDownloader)
    set(CPACK_PACKAGE_FILE_NAME "LumikonDownloader-${PROJECT_VERSION}-macos")
    # The hdiutil retry and the "-unsigned" name, decided as cpack runs.
    set(CPACK_PROJECT_CONFIG_FILE ${LUMIKON_PACKAGING_DIR}/macos/CPackOptions.cmake)
    set(CPACK_LUMIKON_MACOS_DIR ${LUMIKON_PACKAGING_DIR}/macos)
  else()
    set(CPACK_GENERATOR DEB TGZ)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT deb_arch)
      set(deb_arch ${CMAKE_SYSTEM_PROCESSOR})
    endif()
    set(CPACK_PACKAGE_FILE_NAME "lumikon-downloader-${PROJECT_VERSION}-linux-${deb_arch}")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMIKON_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The Debian revision is the newest entry's of packaging/linux/changelog, which the package
    # carries as changelog.Debian.gz.
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMIKON_DEBIAN_REVISION})
    # Debian's descriptions are English (the desktop entry and the metainfo carry the Russian):
    # the synopsis, then the extended description, each line within 80 columns.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download the ЛУМИКОН program with an access code")
    string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
           "Lumikon Downloader trades the access code a customer received from the seller\n"
           "for the ЛУМИКОН program, in its Windows or its Mac version, and saves it in the\n"
           "Downloads folder. The file is accepted only when its length and its SHA-256\n"
           "digest match what the seller's service announced; a download broken off by\n"
           "the network goes on from where it stopped. The interface is in Russian.")
    # Libraries from dpkg-shlibdeps; TLS verification needs the system's trust store.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
    # The window asks for Arial; fontconfig maps it to Liberation Sans. libproxy reads GNOME's
    # proxy settings only through its GSettings plugin.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, libproxy1-plugin-gsettings")
  endif()
  include(CPack)
endmacro()
