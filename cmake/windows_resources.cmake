# The Windows executables' resources, as Explorer and the loader expect
# them: the program's icon (group 1, which the window's class loads), an
# application manifest (RT_MANIFEST 1) and version information, all from
# packaging/windows/ filled in per program.
#
# The manifest asks for the invoker's rights (the patcher asks for more
# through "runas" when a folder needs it), names the systems it is tested
# on, allows long paths and, for the window, common controls 6 and the DPI
# handling: not DPI-aware, with GDI scaling. The skinned window draws
# fixed-pixel skin images and GDI text placed in skin pixels; left to the
# system, both are scaled as one and stay in proportion at any scale, and
# GDI scaling keeps the text sharp.
if(NOT WIN32 OR VASK_FUZZ)
  return()
endif()
enable_language(RC)

# A manifest of the toolchain's own (mingw-w64's default-manifest.o, which
# some GCC builds link into every program) would be a second RT_MANIFEST 1.
# Where one exists, an empty object of that name is found first instead.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=default-manifest.o
                OUTPUT_VARIABLE vask_default_manifest OUTPUT_STRIP_TRAILING_WHITESPACE)
set(vask_res_link_options)
if(IS_ABSOLUTE "${vask_default_manifest}" AND EXISTS "${vask_default_manifest}")
  set(vask_no_manifest_dir "${CMAKE_BINARY_DIR}/windows_resources/no-default-manifest")
  file(MAKE_DIRECTORY "${vask_no_manifest_dir}")
  file(WRITE "${vask_no_manifest_dir}/empty.c" "")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -c "${vask_no_manifest_dir}/empty.c" -o
                          "${vask_no_manifest_dir}/default-manifest.o" COMMAND_ERROR_IS_FATAL ANY)
  set(vask_res_link_options "-B${vask_no_manifest_dir}/")
endif()

set(VASK_RES_VERSION_DOTS
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(VASK_RES_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(VASK_RES_ICON "${PROJECT_SOURCE_DIR}/packaging/icon/vaskpatcher.ico")

# vask_windows_resources(TARGET DESCRIPTION [WINDOW])
function(vask_windows_resources target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "WINDOW" "" "")
  set(VASK_RES_NAME "${target}")
  set(VASK_RES_FILE_NAME "${target}.exe")
  set(VASK_RES_DESCRIPTION "${description}")
  set(VASK_RES_DEPENDENCY "")
  set(VASK_RES_DPI "")
  if(arg_WINDOW)
    set(VASK_RES_DEPENDENCY [=[
  <!-- Common controls 6: the system's current look for its controls. -->
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>]=])
    set(VASK_RES_DPI [=[
      <!-- The system scales the skinned window as one picture. -->
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">false</dpiAware>
      <gdiScaling xmlns="http://schemas.microsoft.com/SMI/2017/WindowsSettings">true</gdiScaling>]=])
  endif()
  set(dir "${CMAKE_BINARY_DIR}/windows_resources/${target}")
  set(VASK_RES_MANIFEST "${dir}/${target}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/vask.manifest.in" "${VASK_RES_MANIFEST}"
                 @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/vask.rc.in" "${dir}/${target}.rc" @ONLY)
  # An object library of its own: windres takes none of the C++ options
  # the programs' targets carry.
  add_library(${target}_resources OBJECT "${dir}/${target}.rc")
  # The icon and the manifest are read by windres, not included.
  set_source_files_properties("${dir}/${target}.rc" PROPERTIES OBJECT_DEPENDS
                              "${VASK_RES_ICON};${VASK_RES_MANIFEST}")
  target_link_libraries(${target} PRIVATE ${target}_resources)
  target_link_options(${target} PRIVATE ${vask_res_link_options})
endfunction()

vask_windows_resources(vaskpatcher "Vask Patcher" WINDOW)
vask_windows_resources(vaskpatcher-cli "Vask Patcher (console)")
vask_windows_resources(vaskpack "Vask Patcher operator's tool")

# The Windows suite reads these resources back from the built programs
# (tests/platform/win32/executable_resources_test.cc).
if(TARGET vaskcore_tests)
  add_dependencies(vaskcore_tests vaskpatcher)
  target_compile_definitions(vaskcore_tests PRIVATE
    VASKPATCHER_PATH="$<TARGET_FILE:vaskpatcher>" VASK_PROJECT_VERSION="${PROJECT_VERSION}")
  target_link_libraries(vaskcore_tests PRIVATE version)
endif()

# The licence and the notices go beside the programs, as they ship: the
# libraries linked in statically want their notices given with them.
foreach(notice LICENSE THIRD-PARTY-NOTICES)
  configure_file("${PROJECT_SOURCE_DIR}/${notice}" "${CMAKE_BINARY_DIR}/${notice}" COPYONLY)
endforeach()
