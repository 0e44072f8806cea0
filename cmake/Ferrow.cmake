# Helpers shared by the area CMakeLists files.

# ferrow_area(NAME <target> [TEST_CODE] [DEPS <libs...>] [EXCLUDE <regex>])
# A static, position-independent library of every .cpp below the calling folder. TEST_CODE: the library
# is test support, built as test code. With FERROW_UNITY the library is compiled as unity sources (by
# default all its files in one), so names in a file's unnamed namespace must not clash within it.
function(ferrow_area)
  cmake_parse_arguments(A "TEST_CODE" "NAME;EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(A_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  add_library(${A_NAME} STATIC ${sources})
  target_include_directories(${A_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${A_NAME} PUBLIC Threads::Threads ${A_DEPS})
  if(A_TEST_CODE)
    ferrow_test_code(${A_NAME})
  endif()
  if(FERROW_UNITY)
    set_target_properties(${A_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${FERROW_UNITY_BATCH})
  endif()
endfunction()

# ferrow_unity(<targets...>): with FERROW_UNITY, each target's files compiled as one source, as the area
# libraries are (names in a file's unnamed namespace must not clash within the target).
function(ferrow_unity)
  if(FERROW_UNITY)
    set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
endfunction()

# ferrow_tests(DIR <folder> [PATTERN <glob>] [EXCLUDE <regex>] LIBS <libs...> [LABELS <labels...>]
#              [TIMEOUT <seconds>])
# The test programs of the <name>_test.cpp files below <folder> (or of the files matching PATTERN, less
# those matching EXCLUDE): one per file, or with FERROW_UNITY one for them all (<area>_tests, or
# <area>_<pattern> for a PATTERN), compiled as unity sources of up to FERROW_TEST_UNITY_BATCH files of one
# folder (names in a file's unnamed namespace must not clash within its folder). Each program is
# registered with CTest case by case (<top>.<Suite>.<Case>), or as one test with FERROW_TEST_UNIT
# "program". ferrow_test_program gives the program that holds a file. TIMEOUT: the CTest bound of each
# case, for tests whose own hang bounds pass the run's default (a program's stays 1800 s, or more).
# FERROW_TEST_SET picks the programs a build registers and builds by default ("all", "unit": those
# labelled "unit", "other": the rest); the
# others stay buildable targets (tests_<area>, tests_unit) but are neither built by default nor listed.
# Test code gets FERROW_TEST_FLAGS and, at -O0, shares the precompiled header of ferrow_test_pch.
function(ferrow_tests)
  cmake_parse_arguments(T "" "DIR;PATTERN;EXCLUDE;TIMEOUT" "LIBS;LABELS" ${ARGN})
  set(case_bound)
  set(program_bound 1800)
  if(T_TIMEOUT)
    set(case_bound TIMEOUT ${T_TIMEOUT})
    if(T_TIMEOUT GREATER program_bound)
      set(program_bound ${T_TIMEOUT})
    endif()
  endif()
  set(area_name tests)
  if(T_PATTERN)
    string(REGEX REPLACE "\\.cpp$" "" area_name "${T_PATTERN}")
    string(MAKE_C_IDENTIFIER "${area_name}" area_name)
  else()
    set(T_PATTERN "*_test.cpp")
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${T_DIR}/${T_PATTERN})
  if(T_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "${T_EXCLUDE}")
  endif()
  list(SORT tests)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${T_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  string(REPLACE "/" "_" area "${rel}")
  set(in_set TRUE)
  if(FERROW_TEST_SET STREQUAL "unit" AND NOT "unit" IN_LIST T_LABELS)
    set(in_set FALSE)
  elseif(FERROW_TEST_SET STREQUAL "other" AND "unit" IN_LIST T_LABELS)
    set(in_set FALSE)
  endif()
  # The program of each file: its own, or the area's.
  set(exes)
  set(group 0)
  foreach(src IN LISTS tests)
    if(FERROW_UNITY)
      set(exe "${area}_${area_name}")
      # Unity sources of up to FERROW_TEST_UNITY_BATCH files, each of one folder.
      get_filename_component(dir ${src} DIRECTORY)
      if(NOT dir STREQUAL group_dir OR in_group EQUAL FERROW_TEST_UNITY_BATCH)
        set(group_dir ${dir})
        set(in_group 0)
        math(EXPR group "${group} + 1")
      endif()
      math(EXPR in_group "${in_group} + 1")
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP "${group}")
    else()
      get_filename_component(name ${src} NAME_WE)
      file(RELATIVE_PATH relfile ${CMAKE_SOURCE_DIR}/tests ${src})
      get_filename_component(reldir ${relfile} DIRECTORY)
      string(REPLACE "/" "_" prefix "${reldir}")
      set(exe "${prefix}_${name}")
    endif()
    set_property(GLOBAL PROPERTY FERROW_TEST_PROGRAM:${src} ${exe})
    if(NOT exe IN_LIST exes)
      list(APPEND exes ${exe})
    endif()
    list(APPEND sources_${exe} ${src})
  endforeach()
  foreach(exe IN LISTS exes)
    if(in_set)
      add_executable(${exe} ${sources_${exe}})
    else()
      add_executable(${exe} EXCLUDE_FROM_ALL ${sources_${exe}})
    endif()
    if(FERROW_UNITY)
      set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    endif()
    if(FERROW_SANITIZE)
      target_sources(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sanitizer_options.cpp)
      set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/sanitizer_options.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    target_link_libraries(${exe} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
    ferrow_test_code(${exe})
    if(in_set AND FERROW_TEST_UNIT STREQUAL "program")
      # A failing case is named in the brief output; the bound is for the whole program.
      add_test(NAME "${top}.${exe}" COMMAND ${exe} --gtest_brief=1)
      set_tests_properties("${top}.${exe}" PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${program_bound}
        ENVIRONMENT "FERROW_TEST_BIN=${FERROW_TEST_BIN_DIR}")
    elseif(in_set)
      # One label each: the discovered tests' properties are handed on as a flat list.
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_PREFIX "${top}."
        PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "FERROW_TEST_BIN=${FERROW_TEST_BIN_DIR}" ${case_bound})
    endif()
  endforeach()
  # tests_<area>: builds every test program of the folder (used by the extra configurations).
  if(exes)
    if(NOT TARGET tests_${area})
      add_custom_target(tests_${area})
    endif()
    add_dependencies(tests_${area} ${exes})
    if("unit" IN_LIST T_LABELS)
      add_dependencies(tests_unit ${exes})
    endif()
  endif()
endfunction()

# ferrow_test_program(<out> <file>): the test program that holds <file> (a path from the calling folder,
# or absolute), empty if none does. For the settings of one file's tests (definitions, libraries,
# programs built first); with FERROW_UNITY they hold for the whole program.
function(ferrow_test_program out file)
  get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(exe GLOBAL PROPERTY FERROW_TEST_PROGRAM:${file})
  set(${out} "${exe}" PARENT_SCOPE)
endfunction()

# ferrow_test_starts(<test program> <programs...>): the test program starts these programs (found through
# FERROW_TEST_BIN): they are built before it, unless the tests start another build's (FERROW_TEST_PROGRAMS).
# Those that are not targets of this configuration are passed over.
function(ferrow_test_starts test)
  if(FERROW_TEST_PROGRAMS OR NOT TARGET ${test})
    return()
  endif()
  foreach(program IN LISTS ARGN)
    if(TARGET ${program})
      add_dependencies(${test} ${program})
    endif()
  endforeach()
endfunction()

# ferrow_tests_again(<file> <tag> FILTER <gtest filter> LABELS <labels...> SET <VAR=value>)
# Registers the tests of <file>'s program that match FILTER once more with the variable set (the same tests
# over another setting), as <top>.<tag>.<Suite>.<Case>, or as one test <top>.<program>.<tag> with
# FERROW_TEST_UNIT "program"; only where the program's own tests (of LABELS) are registered.
function(ferrow_tests_again file tag)
  cmake_parse_arguments(A "" "FILTER;SET" "LABELS" ${ARGN})
  ferrow_test_program(exe ${file})
  if(NOT exe OR (FERROW_TEST_SET STREQUAL "unit" AND NOT "unit" IN_LIST A_LABELS) OR
     (FERROW_TEST_SET STREQUAL "other" AND "unit" IN_LIST A_LABELS))
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  string(REPLACE "=" "=set:" modification "${A_SET}")
  if(FERROW_TEST_UNIT STREQUAL "program")
    add_test(NAME "${top}.${exe}.${tag}" COMMAND ${exe} --gtest_brief=1 "--gtest_filter=${A_FILTER}")
    set_tests_properties("${top}.${exe}.${tag}" PROPERTIES LABELS "${A_LABELS}" TIMEOUT 1800
      ENVIRONMENT "FERROW_TEST_BIN=${FERROW_TEST_BIN_DIR}" ENVIRONMENT_MODIFICATION "${modification}")
  else()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_PREFIX "${top}.${tag}."
      TEST_FILTER "${A_FILTER}" PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT "FERROW_TEST_BIN=${FERROW_TEST_BIN_DIR}"
      ENVIRONMENT_MODIFICATION "${modification}")
  endif()
endfunction()

# ferrow_test_code(<target>): a target of test code (a test program or test support): FERROW_TEST_FLAGS
# after the build type's flags, and for test programs built at -O0 the tests' precompiled header (GCC
# loses track of what is a system header in one, and would warn about the standard library's optimised
# code).
function(ferrow_test_code target)
  if(FERROW_TEST_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${FERROW_TEST_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
  get_target_property(type ${target} TYPE)
  if(FERROW_SANITIZE AND type STREQUAL "EXECUTABLE")
    # The dynamic type checks of the test programs' own calls cost a third of their compile time; the
    # libraries under test keep them.
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
  string(FIND " ${FERROW_TEST_FLAGS} " " -O0 " unoptimised)
  if(type STREQUAL "EXECUTABLE" AND NOT unoptimised EQUAL -1 AND TARGET ferrow_test_pch
     AND NOT target STREQUAL "ferrow_test_pch")
    target_precompile_headers(${target} REUSE_FROM ferrow_test_pch)
  endif()
endfunction()

# ferrow_beside_module(NAME <module> SOURCES <files...> LIBS <libs...>)
# A module the extension library loads on first use from its own folder: <module>.so in build/lib,
# linked from build/tools/lib/ferrow (the build tree's installation folder) and installed in lib/ferrow.
# Only its entry (default visibility) is exported; it holds everything it uses apart from `LIBS`.
function(ferrow_beside_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${M_NAME} MODULE ${M_SOURCES})
  ferrow_unity(${M_NAME})
  target_include_directories(${M_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${M_NAME} PRIVATE ${M_LIBS})
  target_link_options(${M_NAME} PRIVATE "LINKER:--no-undefined")
  set_target_properties(${M_NAME} PROPERTIES PREFIX "" SUFFIX ".so" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  add_custom_command(TARGET ${M_NAME} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools/lib/ferrow
    COMMAND ${CMAKE_COMMAND} -E create_symlink ../../../lib/${M_NAME}.so ${CMAKE_BINARY_DIR}/tools/lib/ferrow/${M_NAME}.so
    VERBATIM)
  install(TARGETS ${M_NAME} LIBRARY DESTINATION lib/ferrow)
endfunction()

# ferrow_part_library(NAME <target> SOURCES <files...> LIBS <libs...>)
# A static library of a few files of an area, public to the source tree's includes.
function(ferrow_part_library)
  cmake_parse_arguments(P "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${P_NAME} STATIC ${P_SOURCES})
  target_include_directories(${P_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${P_NAME} PUBLIC ${P_LIBS})
  ferrow_unity(${P_NAME})
endfunction()

# The library of `direct` for a program, of `loader` (which loads a module beside it) for a target whose
# property FERROW_BESIDE_MODULES is on: the extension library.
function(ferrow_direct_or_loader out direct loader)
  set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:FERROW_BESIDE_MODULES>>,${loader},${direct}>" PARENT_SCOPE)
endfunction()

# ferrow_programs_load_check(): after every target is defined, the test structure.programs_load loads
# each program of the build (test programs, tools, deliverables, benchmarks) with a probe that ends it
# once the loader has relocated it, so that a program the linker made unloadable fails a test by name.
function(ferrow_programs_load_check)
  if(NOT TARGET ferrow_load_probe)
    return()
  endif()
  set(programs "")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" AND NOT target STREQUAL "ferrow_test_pch")
        string(APPEND programs "$<TARGET_FILE:${target}>\n")
      endif()
    endforeach()
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT "${programs}")
  add_test(NAME structure.programs_load COMMAND bash ${CMAKE_SOURCE_DIR}/tests/structure/programs-load.sh
           ${CMAKE_BINARY_DIR}/programs.txt $<TARGET_FILE:ferrow_load_probe>)
  set_tests_properties(structure.programs_load PROPERTIES LABELS "script" TIMEOUT 300)
endfunction()
