# FindLibbacktrace
# ----------------
# libbacktrace as GCC ships it: libbacktrace.a and backtrace.h in GCC's own
# library folder, which the compiler names through -print-file-name (clang
# on Debian finds it in the GCC installation it builds against).
#
# Result: Libbacktrace_FOUND, LIBBACKTRACE_LIBRARY, LIBBACKTRACE_INCLUDE_DIR
# and the imported target Libbacktrace::Libbacktrace.
#
# The header is copied into a folder of its own: adding GCC's include folder
# to clang's search path would put GCC's stddef.h and friends before clang's.

if(NOT LIBBACKTRACE_LIBRARY)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
    OUTPUT_VARIABLE _libbacktrace_path
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
  # A compiler that does not know the file prints the bare name back.
  if(IS_ABSOLUTE "${_libbacktrace_path}" AND EXISTS "${_libbacktrace_path}")
    get_filename_component(_libbacktrace_path "${_libbacktrace_path}" REALPATH)
    set(LIBBACKTRACE_LIBRARY "${_libbacktrace_path}" CACHE FILEPATH "libbacktrace.a of GCC")
  endif()
  unset(_libbacktrace_path)
endif()

if(LIBBACKTRACE_LIBRARY AND NOT LIBBACKTRACE_HEADER)
  get_filename_component(_libbacktrace_dir "${LIBBACKTRACE_LIBRARY}" DIRECTORY)
  find_file(LIBBACKTRACE_HEADER backtrace.h PATHS "${_libbacktrace_dir}/include" NO_DEFAULT_PATH)
  unset(_libbacktrace_dir)
endif()

if(LIBBACKTRACE_HEADER)
  set(LIBBACKTRACE_INCLUDE_DIR "${CMAKE_BINARY_DIR}/libbacktrace-include")
  configure_file("${LIBBACKTRACE_HEADER}" "${LIBBACKTRACE_INCLUDE_DIR}/backtrace.h" COPYONLY)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libbacktrace
  REQUIRED_VARS LIBBACKTRACE_LIBRARY LIBBACKTRACE_HEADER LIBBACKTRACE_INCLUDE_DIR)

if(Libbacktrace_FOUND AND NOT TARGET Libbacktrace::Libbacktrace)
  add_library(Libbacktrace::Libbacktrace STATIC IMPORTED)
  set_target_properties(Libbacktrace::Libbacktrace PROPERTIES
    IMPORTED_LOCATION "${LIBBACKTRACE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBBACKTRACE_INCLUDE_DIR}")
endif()
mark_as_advanced(LIBBACKTRACE_LIBRARY LIBBACKTRACE_HEADER)
