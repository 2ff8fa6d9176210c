# Compiler settings shared by every target of our own: warnings are errors here,
# never in third-party code.
function(quillet_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 at -O3 warns falsely about overlapping copies inside the
  # standard library's own `"literal" + std::string` (its operator+ inlined into
  # an insert at position 0), in code that has no overlap at all. The false
  # report is GCC 12's alone, so only there is the diagnostic turned off.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# One static library per subsystem folder; every .cpp of the folder belongs to it.
function(quillet_library target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  quillet_target_defaults(${target})
endfunction()

# A library over one or more folders (relative to the current one, "." for itself) whose
# statics register themselves: debug tokens, built-in handler types and libraries, which
# nothing calls by name. A plain archive member that nothing references is left out of
# the link and its statics never run, so the objects are compiled into ${target}_archive
# and every consumer links ${target}, which brings in the whole archive. The library's
# own dependencies go on ${target}_archive. A whole archive also makes the link prove the
# include table: an object that reached above its layer leaves an undefined symbol.
#
# Every program that links it exports its symbols (ENABLE_EXPORTS, added here for the
# executables that forget it): handler libraries loaded at run time look up the program's
# allocator and base classes among them, and stack traces name the server's functions.
function(quillet_whole_library target)
  set(sources)
  foreach(folder ${ARGN})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND sources ${folder_sources})
  endforeach()
  add_library(${target}_archive STATIC ${sources})
  quillet_target_defaults(${target}_archive)
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}_archive>")
  target_link_options(${target} INTERFACE "LINKER:--export-dynamic")
endfunction()
