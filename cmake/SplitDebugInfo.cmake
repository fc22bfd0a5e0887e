# Run by CPack on its staging folder before it builds the package: strips
# usr/bin/selvar and keeps its debug info beside it in the package, under the
# program's build ID in usr/lib/debug/.build-id/, where libbacktrace looks for
# it. The crash texts name the faulting source file and line from it.
# A plain `cmake --install` leaves the program whole: outside /usr that folder
# is not searched.

set(_exe "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/selvar")
if(NOT EXISTS "${_exe}")
  message(FATAL_ERROR "no usr/bin/selvar in ${CPACK_TEMPORARY_DIRECTORY}")
endif()

execute_process(COMMAND "${CPACK_SELVAR_READELF}" -n "${_exe}"
  OUTPUT_VARIABLE _notes COMMAND_ERROR_IS_FATAL ANY)
if(NOT _notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "usr/bin/selvar has no build ID: the debug info could not be found by it")
endif()
set(_debug_dir "${CPACK_TEMPORARY_DIRECTORY}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}")
set(_debug "${_debug_dir}/${CMAKE_MATCH_2}.debug")

file(MAKE_DIRECTORY "${_debug_dir}")
# Not compressed: libbacktrace reads the sections in place at every start,
# where compressed ones would cost some 10 MB of memory for the whole run.
execute_process(COMMAND "${CPACK_SELVAR_OBJCOPY}" --only-keep-debug "${_exe}" "${_debug}"
  COMMAND_ERROR_IS_FATAL ANY)
file(CHMOD "${_debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND "${CPACK_SELVAR_STRIP}" --remove-section=.comment --remove-section=.note "${_exe}"
  COMMAND_ERROR_IS_FATAL ANY)
