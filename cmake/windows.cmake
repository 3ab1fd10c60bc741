# The Windows (MinGW) build's dependencies: Qt, libcurl and ISA-L from the SDK, zlib from the MinGW sysroot,
# GoogleTest from its sources, nlohmann-json's headers from the host. Included only when WIN32.

# The release links everything into one executable (static Qt SDK, static MinGW runtime); the test
# suites use the DLL SDK, where linking 40 test programs statically would be slow.
option(ELVO_WIN_STATIC "Link statically against the static Windows SDK: one self-contained executable" OFF)
if(ELVO_WIN_STATIC)
  set(sdk_name elvo-win-sdk-static)
  set(sdk_make_flag "--static ")
else()
  set(sdk_name elvo-win-sdk)
  set(sdk_make_flag "")
endif()

# The executable's icon, version information and manifest.
enable_language(RC)

# The SDK sits beside the repository clone (../shared/win-sdk) as a tarball; it is unpacked into build/.
set(ELVO_WIN_SDK_TARBALL "${CMAKE_SOURCE_DIR}/../shared/win-sdk/${sdk_name}.tar.xz"
    CACHE FILEPATH "The Windows SDK tarball made by scripts/build-win-sdk.sh")
set(ELVO_WIN_SDK "${CMAKE_SOURCE_DIR}/build/${sdk_name}" CACHE PATH "The unpacked Windows SDK (qt/, curl/, isal/)")
if(NOT EXISTS "${ELVO_WIN_SDK}/qt/lib/cmake/Qt6/Qt6Config.cmake" OR NOT EXISTS "${ELVO_WIN_SDK}/isal/lib/libisal.a")
  if(NOT EXISTS "${ELVO_WIN_SDK_TARBALL}")
    message(FATAL_ERROR "No Windows SDK at ${ELVO_WIN_SDK} and no ${ELVO_WIN_SDK_TARBALL}; "
                        "make one with: scripts/build-win-sdk.sh ${sdk_make_flag}build/${sdk_name}")
  endif()
  get_filename_component(sdk_parent "${ELVO_WIN_SDK}" DIRECTORY)
  file(MAKE_DIRECTORY "${sdk_parent}")
  file(ARCHIVE_EXTRACT INPUT "${ELVO_WIN_SDK_TARBALL}" DESTINATION "${sdk_parent}")
endif()
list(APPEND CMAKE_PREFIX_PATH "${ELVO_WIN_SDK}/qt" "${ELVO_WIN_SDK}/curl")

# The cross build runs the host's Qt tools (moc, rcc, uic) of the same version.
set(QT_HOST_PATH "/usr" CACHE PATH "Host Qt prefix")
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake" CACHE PATH "Host folder holding Qt6HostInfo/")

# libcurl is static: its config names some system libraries, Schannel and IDN need these too.
find_package(CURL CONFIG REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES secur32 normaliz iphlpapi)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
# ISA-L (static) for the gzip layer; the SDK lies outside the MinGW sysroot that find_library searches.
set(ISAL_INCLUDE_DIR "${ELVO_WIN_SDK}/isal/include" CACHE PATH "ISA-L headers")
set(ISAL_LIBRARY "${ELVO_WIN_SDK}/isal/lib/libisal.a" CACHE FILEPATH "ISA-L library")

# nlohmann-json is header-only; expose only its folder, never
# the host's whole /usr/include.
set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
foreach(header nlohmann)
  if(NOT EXISTS "${host_headers}/${header}")
    file(CREATE_LINK "/usr/include/${header}" "${host_headers}/${header}" SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM "${host_headers}")
file(WRITE "${CMAKE_BINARY_DIR}/deps/nlohmann_json/nlohmann_jsonConfig.cmake"
  "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
  "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
  "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${host_headers}\")\n"
  "endif()\n")
set(nlohmann_json_DIR "${CMAKE_BINARY_DIR}/deps/nlohmann_json" CACHE PATH "" FORCE)

# GoogleTest from the sources Debian's googletest package installs.
if(ELVO_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  # It defines the GTest:: targets itself.
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
endif()

# Paths baked into tests must be Windows paths; Wine shows the host's root as drive Z:.
set(ELVO_HOST_PATH_PREFIX "Z:")

# The link writes no time of its own into a program (the COFF header's and the export table's time
# stamps, and so the checksum): ld takes SOURCE_DATE_EPOCH, which the packaging hands in as the last
# commit's time; on the link command line, so a new epoch relinks. Without one, no time stamp at all.
set(ELVO_SOURCE_DATE_EPOCH "" CACHE STRING "The time (seconds since 1970) the Windows link writes as the program's time stamp")
if(ELVO_SOURCE_DATE_EPOCH)
  set(CMAKE_C_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${ELVO_SOURCE_DATE_EPOCH}")
  set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${ELVO_SOURCE_DATE_EPOCH}")
else()
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Every program lands in one folder beside the DLLs it needs, as it would be shipped.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
if(ELVO_WIN_STATIC)
  # No DLL beside it: the MinGW runtime goes in too; stripped, and unused sections dropped.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-static -static-libgcc -static-libstdc++ -s -Wl,--gc-sections)
else()
  set(mingw_runtime
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libstdc++-6.dll
    /usr/lib/gcc/x86_64-w64-mingw32/12-posix/libgcc_s_seh-1.dll
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
  file(COPY ${mingw_runtime} DESTINATION "${CMAKE_BINARY_DIR}/bin")
  foreach(module Core Gui Widgets Concurrent Test)
    file(COPY "${ELVO_WIN_SDK}/qt/bin/Qt6${module}.dll" DESTINATION "${CMAKE_BINARY_DIR}/bin")
  endforeach()
  file(COPY "${ELVO_WIN_SDK}/qt/plugins/platforms/qwindows.dll" DESTINATION "${CMAKE_BINARY_DIR}/bin/platforms")
  file(COPY "${ELVO_WIN_SDK}/qt/plugins/styles/qwindowsvistastyle.dll" DESTINATION "${CMAKE_BINARY_DIR}/bin/styles")
endif()
