# Dependencies installed by scripts/setup: apt packages in the system, ONNX Runtime (the official
# NuGet package) and the stb headers under .deps/ of the checkout.
set(QUORVEL_DEPS_DIR ${PROJECT_SOURCE_DIR}/.deps CACHE PATH "Folder that scripts/setup fills")
find_package(Threads REQUIRED)

# --- ONNX Runtime (C API) ---
set(ORT_DIR ${QUORVEL_DEPS_DIR}/onnxruntime)
if(NOT EXISTS ${ORT_DIR}/include/onnxruntime_c_api.h)
  message(FATAL_ERROR "ONNX Runtime not found in ${ORT_DIR}: run scripts/setup")
endif()
add_library(onnxruntime SHARED IMPORTED GLOBAL)
if(WIN32)
  set_target_properties(onnxruntime PROPERTIES
    IMPORTED_LOCATION ${ORT_DIR}/win-x64/onnxruntime.dll
    IMPORTED_IMPLIB ${CMAKE_BINARY_DIR}/onnxruntime/libonnxruntime.delay.a)
  include(OnnxRuntimeWindows)
else()
  set_target_properties(onnxruntime PROPERTIES
    IMPORTED_LOCATION ${ORT_DIR}/lib/libonnxruntime.so.1
    IMPORTED_SONAME libonnxruntime.so.1)
  # The runtime libraries sit next to the executables (rpath $ORIGIN); the providers_shared
  # library is loaded by ONNX Runtime from its own folder when a shared provider is asked for.
  file(GLOB QUORVEL_ORT_LIBRARIES ${ORT_DIR}/lib/libonnxruntime*.so*)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  file(COPY ${QUORVEL_ORT_LIBRARIES} DESTINATION ${CMAKE_BINARY_DIR}/bin)
endif()
target_include_directories(onnxruntime SYSTEM INTERFACE ${ORT_DIR}/include)

# --- stb_image, stb_image_resize2 (headers only) ---
set(STB_DIR ${QUORVEL_DEPS_DIR}/stb/include)
if(NOT EXISTS ${STB_DIR}/stb_image_resize2.h)
  message(FATAL_ERROR "stb headers not found in ${STB_DIR}: run scripts/setup")
endif()
add_library(stb INTERFACE)
target_include_directories(stb SYSTEM INTERFACE ${STB_DIR})

# --- Eigen, JSON ---
if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Header-only, taken from the build machine. Only their own folders are put on the include
  # path: /usr/include itself would put the machine's C library before MinGW's.
  set(QUORVEL_HOST_INCLUDE_DIR /usr/include CACHE PATH "Build machine headers (Eigen, JSON)")
  set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_host_headers})
  file(CREATE_LINK ${QUORVEL_HOST_INCLUDE_DIR}/nlohmann ${_host_headers}/nlohmann SYMBOLIC)
  foreach(_hdr eigen3/Eigen/Core nlohmann/json.hpp)
    if(NOT EXISTS ${QUORVEL_HOST_INCLUDE_DIR}/${_hdr})
      message(FATAL_ERROR "${QUORVEL_HOST_INCLUDE_DIR}/${_hdr} is missing: run scripts/setup")
    endif()
  endforeach()
  add_library(Eigen3::Eigen INTERFACE IMPORTED GLOBAL)
  set_target_properties(Eigen3::Eigen PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${QUORVEL_HOST_INCLUDE_DIR}/eigen3)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_host_headers})
else()
  find_package(Eigen3 3.4 REQUIRED NO_MODULE)
  find_package(nlohmann_json 3 REQUIRED)
endif()

if(NOT WIN32)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)  # SHA-256 of downloads
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
else()
  # WebView2 SDK: the build/native folder of the NuGet package Microsoft.Web.WebView2 (fetched by
  # scripts/setup where dotnet exists). Without it the Windows program builds without the browser
  # view, unless QUORVEL_REQUIRE_WEBVIEW2 makes that an error.
  set(QUORVEL_WEBVIEW2_DIR "" CACHE PATH "build/native folder of the Microsoft.Web.WebView2 package")
  option(QUORVEL_REQUIRE_WEBVIEW2 "Fail when the WebView2 SDK is missing" OFF)
  set(QUORVEL_HAVE_WEBVIEW2 OFF)
  if(QUORVEL_WEBVIEW2_DIR AND EXISTS ${QUORVEL_WEBVIEW2_DIR}/include/WebView2.h
     AND EXISTS ${QUORVEL_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
    set(QUORVEL_HAVE_WEBVIEW2 ON)
    add_library(WebView2::WebView2 INTERFACE IMPORTED GLOBAL)
    # Only the COM interfaces of WebView2.h are used; the loader is loaded at run time.
    set(_webview2_includes ${QUORVEL_WEBVIEW2_DIR}/include)
    if(NOT CMAKE_HOST_WIN32)
      # WebView2.h includes "EventToken.h", which MinGW names eventtoken.h: on a case-sensitive
      # file system sdk/ supplies the other spelling.
      list(APPEND _webview2_includes ${PROJECT_SOURCE_DIR}/src/platform/win32/sdk)
    endif()
    set_target_properties(WebView2::WebView2 PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES "${_webview2_includes}"
      INTERFACE_COMPILE_DEFINITIONS QUORVEL_HAVE_WEBVIEW2=1)
    # The loader DLL travels inside the executable (resource 3001) and is written out at start-up.
    set(QUORVEL_WEBVIEW2_LOADER ${QUORVEL_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
  elseif(QUORVEL_REQUIRE_WEBVIEW2)
    message(FATAL_ERROR "No WebView2 SDK in '${QUORVEL_WEBVIEW2_DIR}' (include/WebView2.h, "
                        "x64/WebView2Loader.dll): run scripts/setup, which fetches it with dotnet")
  elseif(QUORVEL_WEBVIEW2_DIR)
    message(WARNING "No WebView2 SDK in ${QUORVEL_WEBVIEW2_DIR} (include/WebView2.h, x64/WebView2Loader.dll)")
  endif()
  # Read back by scripts/build-windows.
  set(QUORVEL_HAVE_WEBVIEW2 ${QUORVEL_HAVE_WEBVIEW2} CACHE INTERNAL "WebView2 SDK found")
  message(STATUS "WebView2 SDK: ${QUORVEL_HAVE_WEBVIEW2}")
endif()

if(QUORVEL_TESTS)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # GoogleTest built from the sources that libgtest-dev ships, with the cross compiler.
    set(QUORVEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QUORVEL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
if(QUORVEL_BENCH)
  if(WIN32)
    message(FATAL_ERROR "Google Benchmark is not available for Windows: use -DQUORVEL_BENCH=OFF")
  endif()
  find_package(benchmark REQUIRED)
endif()

# Python with Debian's onnx and numpy modules (generates test models).
find_program(QUORVEL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
