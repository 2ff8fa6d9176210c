# Compiler settings shared by every target of our own: warnings are errors here,
# never in third-party code.
function(quillet_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# One static library per subsystem folder; every .cpp of the folder belongs to it.
function(quillet_library target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  quillet_target_defaults(${target})
endfunction()
