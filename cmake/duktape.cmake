# Duktape, compiled from the amalgamated source that Debian's duktape-dev
# ships. The shared library cannot serve us: the script host stops runaway
# scripts through Duktape's execution-timeout hook, and that hook (with the
# interrupt counter it rides on) exists only when duktape.c is compiled with
# it. Our copy of duk_config.h switches both on and points the hook at
# vask_duk_exec_timeout_check(), which src/script defines.
#
# duktape.c includes "duktape.h", which includes "duk_config.h"; quoted
# includes look beside the including file first, so all three files are
# copied into one folder of the build tree and compiled from there.

set(VASK_DUKTAPE_SOURCE_DIR "/usr/share/duktape" CACHE PATH
    "Folder holding Duktape's duktape.c, duktape.h and duk_config.h")
foreach(file duktape.c duktape.h duk_config.h)
  if(NOT EXISTS "${VASK_DUKTAPE_SOURCE_DIR}/${file}")
    message(FATAL_ERROR "${VASK_DUKTAPE_SOURCE_DIR}/${file} not found (install duktape-dev)")
  endif()
endforeach()

set(VASK_DUKTAPE_DIR "${CMAKE_BINARY_DIR}/duktape")
configure_file("${VASK_DUKTAPE_SOURCE_DIR}/duktape.c" "${VASK_DUKTAPE_DIR}/duktape.c" COPYONLY)
configure_file("${VASK_DUKTAPE_SOURCE_DIR}/duktape.h" "${VASK_DUKTAPE_DIR}/duktape.h" COPYONLY)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${VASK_DUKTAPE_SOURCE_DIR}/duk_config.h")
file(READ "${VASK_DUKTAPE_SOURCE_DIR}/duk_config.h" vask_duk_config)
foreach(marker "#undef DUK_USE_INTERRUPT_COUNTER\n" "#undef DUK_USE_EXEC_TIMEOUT_CHECK\n"
               "/* __OVERRIDE_DEFINES__ */")
  string(FIND "${vask_duk_config}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "duk_config.h has no line '${marker}': this Duktape is not 2.7's")
  endif()
endforeach()
string(REPLACE "#undef DUK_USE_INTERRUPT_COUNTER\n" "" vask_duk_config "${vask_duk_config}")
string(REPLACE "#undef DUK_USE_EXEC_TIMEOUT_CHECK\n" "" vask_duk_config "${vask_duk_config}")
string(REPLACE "/* __OVERRIDE_DEFINES__ */" [=[/* __OVERRIDE_DEFINES__ */

/* Vask Patcher: every script entry runs on a time budget. */
#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) vask_duk_exec_timeout_check((udata))
#if defined(__cplusplus)
extern "C" {
#endif
/* Nonzero once the running script entry has used up its budget. */
duk_bool_t vask_duk_exec_timeout_check(void *udata);
#if defined(__cplusplus)
}
#endif]=] vask_duk_config "${vask_duk_config}")
# Written through configure_file so that an unchanged header keeps its time
# stamp and a re-configure does not rebuild the engine.
file(WRITE "${VASK_DUKTAPE_DIR}/duk_config.h.in" "${vask_duk_config}")
configure_file("${VASK_DUKTAPE_DIR}/duk_config.h.in" "${VASK_DUKTAPE_DIR}/duk_config.h" COPYONLY)

add_library(duktape_vask STATIC "${VASK_DUKTAPE_DIR}/duktape.c")
set_target_properties(duktape_vask PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
# SYSTEM: the API's macros use C casts, which our C++ warnings would reject.
target_include_directories(duktape_vask SYSTEM PUBLIC "${VASK_DUKTAPE_DIR}")
# Third-party code: none of our warnings, and no -Werror.
target_compile_options(duktape_vask PRIVATE -w)
target_link_libraries(duktape_vask PUBLIC m)
