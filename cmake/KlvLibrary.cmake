# klv_strict(TARGET): the project's own code; with KLV_WERROR its warnings are errors.
function(klv_strict target)
  if(KLV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # Sanitizer instrumentation misleads gcc's flow analysis into false "may be used
    # uninitialized" reports inside the standard library; the release builds keep it.
    if(KLV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-error=maybe-uninitialized)
    endif()
  endif()
endfunction()

# klv_subsystem(NAME DEPS...): a static library klv_NAME made of every .cpp under the
# subsystem's folder and its topic sub-folders. New classes need no edit here: drop the
# .h/.cpp pair into the right topic folder and re-run cmake. Program entry points
# (main_<program>.cpp) are left out; klv_program builds them.
function(klv_subsystem name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX ".*/main_[^/]*\\.cpp$")
  if(srcs)
    add_library(klv_${name} STATIC ${srcs})
    target_include_directories(klv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(klv_${name} PUBLIC ${ARGN} Threads::Threads)
    klv_strict(klv_${name})
    # The fuzz targets built beside the tests need the libraries' coverage for the fuzzer.
    if(KLV_FUZZ_TARGETS)
      target_compile_options(klv_${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(klv_${name} INTERFACE)
    target_include_directories(klv_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(klv_${name} INTERFACE ${ARGN} Threads::Threads)
  endif()
endfunction()

# klv_program(PROGRAM LIBS...): the program PROGRAM built from main_PROGRAM.cpp in the
# current subsystem folder, linked with LIBS. One line per program in the folder's
# CMakeLists.txt; the binary lands in <build>/bin.
function(klv_program prog)
  add_executable(${prog} ${CMAKE_CURRENT_SOURCE_DIR}/main_${prog}.cpp)
  target_link_libraries(${prog} PRIVATE ${ARGN})
  klv_strict(${prog})
  set_target_properties(${prog} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
