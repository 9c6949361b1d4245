# vask_layer(TARGET FOLDER [SOURCES file...] [HEADERS file...] [LINKS target...]
#            [PRIVATE_LINKS target...])
#
# One layer of the code: the static library TARGET made of src/FOLDER/*.cc
# (or the SOURCES given) and offering src/FOLDER/*.h (or the HEADERS given),
# linking the layers it names. Its headers are
# included as "FOLDER/name.h", and they are reachable only through a folder
# of links made for this layer in the build tree, which the layer hands to
# whoever links it. A file that includes a header of a layer its target does
# not link therefore fails to compile: "fatal error: startup/app_paths.h: No
# such file or directory". Nothing adds src/ itself to an include path.
function(vask_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "SOURCES;HEADERS;LINKS;PRIVATE_LINKS")
  set(source_dir "${PROJECT_SOURCE_DIR}/src/${folder}")
  if(arg_SOURCES)
    set(sources ${arg_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${source_dir}/*.cc")
  endif()
  if(arg_HEADERS)
    set(headers ${arg_HEADERS})
  else()
    file(GLOB headers CONFIGURE_DEPENDS "${source_dir}/*.h")
  endif()

  # Made anew at each configure so that a removed header goes too; the links
  # point at the sources, so editing a header rebuilds what includes it.
  set(stage "${PROJECT_BINARY_DIR}/layers/${target}")
  file(REMOVE_RECURSE "${stage}")
  file(MAKE_DIRECTORY "${stage}/${folder}")
  foreach(header ${headers})
    get_filename_component(header "${header}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")
    get_filename_component(name "${header}" NAME)
    file(CREATE_LINK "${header}" "${stage}/${folder}/${name}" SYMBOLIC)
  endforeach()

  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${stage}")
  target_link_libraries(${target} PUBLIC vask_flags ${arg_LINKS})
  if(arg_PRIVATE_LINKS)
    target_link_libraries(${target} PRIVATE ${arg_PRIVATE_LINKS})
  endif()
endfunction()
