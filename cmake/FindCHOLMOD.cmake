# Finds SuiteSparse CHOLMOD with the METIS ordering library and defines the
# IMPORTED target CHOLMOD::CHOLMOD. Debian ships neither a CMake nor a pkg-config
# file for it.
#
# CHOLMOD_USE_STATIC (input): link CHOLMOD, its ordering libraries, SuiteSparse's
#   config library, LAPACK, BLAS and the OpenMP run-time from their archives,
#   which saves the dynamic linker most of its start-up work. METIS has no archive
#   in Debian and stays shared. When an archive is missing, the shared libraries
#   are used instead.
#
# Results: CHOLMOD_FOUND, CHOLMOD_INCLUDE_DIR, CHOLMOD_LINKED_STATICALLY.

find_path(CHOLMOD_INCLUDE_DIR cholmod.h PATH_SUFFIXES suitesparse)
find_path(METIS_INCLUDE_DIR metis.h)
find_library(CHOLMOD_SHARED_LIBRARY NAMES cholmod)
find_library(METIS_LIBRARY NAMES metis)

set(CHOLMOD_LINKED_STATICALLY OFF)
set(_cholmod_link_libraries)
if(CHOLMOD_USE_STATIC)
  # Order matters for archives: each one before those that it calls.
  set(_cholmod_archive_names cholmod ccolamd camd colamd amd suitesparseconfig lapack blas)
  set(_cholmod_archives)
  set(_cholmod_all_found ON)
  foreach(_name IN LISTS _cholmod_archive_names)
    find_library(CHOLMOD_ARCHIVE_${_name} NAMES lib${_name}.a)
    if(CHOLMOD_ARCHIVE_${_name})
      list(APPEND _cholmod_archives ${CHOLMOD_ARCHIVE_${_name}})
    else()
      set(_cholmod_all_found OFF)
    endif()
  endforeach()
  # The OpenMP run-time's archive sits with the compiler's own libraries.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
                  OUTPUT_VARIABLE _cholmod_gomp OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_cholmod_gomp}" OR NOT EXISTS "${_cholmod_gomp}")
    set(_cholmod_all_found OFF)
  endif()
  if(_cholmod_all_found)
    find_package(Threads REQUIRED)
    set(_cholmod_link_libraries ${_cholmod_archives} ${METIS_LIBRARY} ${_cholmod_gomp}
        Threads::Threads ${CMAKE_DL_LIBS} m)
    set(CHOLMOD_LINKED_STATICALLY ON)
  else()
    message(WARNING "CHOLMOD: not every archive was found; linking the shared libraries")
  endif()
endif()
if(NOT CHOLMOD_LINKED_STATICALLY)
  set(_cholmod_link_libraries ${CHOLMOD_SHARED_LIBRARY} ${METIS_LIBRARY})
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CHOLMOD
  REQUIRED_VARS CHOLMOD_INCLUDE_DIR METIS_INCLUDE_DIR CHOLMOD_SHARED_LIBRARY METIS_LIBRARY)

if(CHOLMOD_FOUND AND NOT TARGET CHOLMOD::CHOLMOD)
  add_library(CHOLMOD::CHOLMOD INTERFACE IMPORTED)
  set_target_properties(CHOLMOD::CHOLMOD PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CHOLMOD_INCLUDE_DIR};${METIS_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${_cholmod_link_libraries}")
endif()
mark_as_advanced(CHOLMOD_INCLUDE_DIR METIS_INCLUDE_DIR CHOLMOD_SHARED_LIBRARY METIS_LIBRARY)
