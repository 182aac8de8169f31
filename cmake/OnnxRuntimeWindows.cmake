# ONNX Runtime for the Windows build, from the official NuGet package. MSVC links the package's
# onnxruntime.lib; for MinGW a delay-import library is made from the DLL's export table (gendef +
# dlltool from mingw-w64-tools) into ${CMAKE_BINARY_DIR}/onnxruntime/, where the imported target
# `onnxruntime` finds it. Both load onnxruntime.dll late, on first use, so that the program starts
# without it or the Visual C++ runtime it imports and can say which is missing (inference.cpp).
# The DLLs themselves are copied into bin/, beside the executables that load them.
set(_ort_dll ${ORT_DIR}/win-x64/onnxruntime.dll)
set(_ort_out ${CMAKE_BINARY_DIR}/onnxruntime)
set(_ort_def ${_ort_out}/onnxruntime.def)
set(_ort_implib ${_ort_out}/libonnxruntime.delay.a)
file(MAKE_DIRECTORY ${_ort_out})
if(NOT EXISTS ${_ort_dll})
  message(FATAL_ERROR "${_ort_dll} is missing: run scripts/setup")
endif()

if(MSVC)
  set(_ort_implib ${ORT_DIR}/win-x64/onnxruntime.lib)
  if(NOT EXISTS ${_ort_implib})
    message(FATAL_ERROR "${_ort_implib} is missing: run scripts/setup")
  endif()
  set_target_properties(onnxruntime PROPERTIES IMPORTED_IMPLIB ${_ort_implib}
    INTERFACE_LINK_OPTIONS "/DELAYLOAD:onnxruntime.dll" INTERFACE_LINK_LIBRARIES delayimp)
else()
  find_program(QUORVEL_GENDEF gendef REQUIRED)
  if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
  endif()
  if(NOT EXISTS ${_ort_implib} OR ${_ort_dll} IS_NEWER_THAN ${_ort_implib})
    file(MAKE_DIRECTORY ${_ort_out})
    # "-" sends the .def to standard output instead of a file in the working folder.
    execute_process(COMMAND ${QUORVEL_GENDEF} - ${_ort_dll}
      OUTPUT_FILE ${_ort_def} ERROR_VARIABLE _ort_err RESULT_VARIABLE _ort_rc)
    if(NOT _ort_rc EQUAL 0)
      message(FATAL_ERROR "gendef failed on ${_ort_dll}: ${_ort_err}")
    endif()
    file(STRINGS ${_ort_def} _ort_exports REGEX "^OrtGetApiBase")
    if(NOT _ort_exports)
      message(FATAL_ERROR "${_ort_dll} does not export OrtGetApiBase")
    endif()
    execute_process(COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 -d ${_ort_def}
        -D onnxruntime.dll -y ${_ort_implib}
      ERROR_VARIABLE _ort_err RESULT_VARIABLE _ort_rc)
    if(NOT _ort_rc EQUAL 0)
      message(FATAL_ERROR "dlltool could not make ${_ort_implib}: ${_ort_err}")
    endif()
  endif()
endif()

file(GLOB QUORVEL_ORT_LIBRARIES ${ORT_DIR}/win-x64/onnxruntime*.dll)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(COPY ${QUORVEL_ORT_LIBRARIES} DESTINATION ${CMAKE_BINARY_DIR}/bin)
