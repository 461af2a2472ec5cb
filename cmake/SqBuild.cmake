# Build time: precompiled headers, unity groups that cannot clash, the linker and link jobs.
# docs/design.md ("Build and CI time") has the figures.

option(SQ_UNITY "Compile each target's sources in unity groups (cmake/unity_groups.py)" OFF)
set(SQ_UNITY_MAX 8 CACHE STRING "Most sources in one unity group")
set(SQ_LINK_JOBS 2 CACHE STRING "Most links at once (each can take a GiB or more)")

if(SQ_UNITY)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The groups follow from what the files declare: any edit to a source or header makes them
  # again at the next build.
  file(GLOB_RECURSE SQ_UNITY_INPUTS CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp
       ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cpp)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${SQ_UNITY_INPUTS} ${PROJECT_SOURCE_DIR}/cmake/unity_groups.py)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A .cpp included into a group counts as a header: its test fixtures in anonymous
    # namespaces would warn.
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# sq_unity(target [ALONE sources...]): compiles the target's C++ sources in unity groups; the
# ALONE sources (relative to the target's folder) compile on their own. Each group is a source
# file in the build folder that includes its members by relative paths, so that the compiler
# cache hits from any clone of the tree.
function(sq_unity target)
  if(NOT SQ_UNITY)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ALONE")
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(alone)
  foreach(s IN LISTS arg_ALONE)
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE f)
    list(APPEND alone "${f}")
  endforeach()
  set(files)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.cpp$")
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE f)
      if(NOT f IN_LIST alone)
        list(APPEND files "${f}")
      endif()
    endif()
  endforeach()
  set(unity_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_unity")
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/unity_groups.py"
            --max ${SQ_UNITY_MAX}
            --include-dir "${PROJECT_SOURCE_DIR}/src"
            --include-dir "${PROJECT_SOURCE_DIR}/tests/support"
            ${files}
    OUTPUT_FILE "${unity_dir}.cmake" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Grouping the sources of ${target} failed")
  endif()
  include("${unity_dir}.cmake")
  if(SQ_UNITY_GROUPS EQUAL 0)
    return()
  endif()
  foreach(k RANGE 1 ${SQ_UNITY_GROUPS})
    set(text "/* Unity group ${k} of ${target} (cmake/SqBuild.cmake). */\n")
    foreach(f IN LISTS SQ_UNITY_GROUP_${k})
      file(RELATIVE_PATH rel "${unity_dir}" "${f}")
      string(APPEND text "#include \"${rel}\"\n")
    endforeach()
    # Written only when it changes: an unchanged group is not compiled again.
    file(CONFIGURE OUTPUT "${unity_dir}/group_${k}.cpp" CONTENT "${text}" @ONLY)
    set_source_files_properties(${SQ_UNITY_GROUP_${k}} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE "${unity_dir}/group_${k}.cpp")
  endforeach()
endfunction()

option(SQ_PCH "Precompile each target's heaviest headers" ON)

# sq_pch(target headers...): the target's sources see these headers precompiled, included
# before their own text. The libraries get standard and library headers only: a project header
# there would hand every layer the names of a higher one.
function(sq_pch target)
  if(SQ_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# lld links the test programs in a fraction of the time of the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld SQ_HAVE_LLD)
if(SQ_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Links wait for each other instead of filling the memory.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS sq_link=${SQ_LINK_JOBS})
set(CMAKE_JOB_POOL_LINK sq_link)

option(SQ_TEST_PER_SUITE "One ctest test per GoogleTest suite instead of per case (the sanitizer runs: fewer process starts)" OFF)

# sq_gtest_suites(target prefix label): after each build of target, one ctest test per suite
# (cmake/gtest_suites.cmake), named prefix + suite, with the given label.
function(sq_gtest_suites target prefix label)
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${tests_file}"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "TEST_PREFIX=${prefix}"
            -D "TEST_LABELS=${label}" -D "CTEST_FILE=${tests_file}"
            -P "${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\nelse()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
