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
