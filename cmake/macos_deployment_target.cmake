# The oldest macOS the program runs on, for the project (before project()) and for every
# library vcpkg builds (packaging/vcpkg-triplets). Qt 6.5 to 6.7 run on macOS 11 and later,
# Qt 6.8 and 6.9 on 12, Qt 6.10 on 13; the program itself needs 10.15 (std::filesystem).
set(LUMIKON_MACOS_DEPLOYMENT_TARGET 11.0)
