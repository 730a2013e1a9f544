# Shared build rules: sanitizer and fuzz modes, the JDK, and the helper functions every folder uses
# to declare deliverables, tests, fuzz targets and benchmarks.
include_guard(GLOBAL)

set(TAVI_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH TAVI_ROOT)

find_package(Threads REQUIRED)

# Debug information names files relative to the checkout ("./dm/...", "./build-asan/../tests/..."),
# so that an object the compiler cache compiled in another clone names this clone's files.
set(TAVI_DEBUG_PREFIX_MAP -fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)

if(TAVI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz build needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  set(TAVI_TESTS OFF CACHE BOOL "" FORCE)
  set(TAVI_BENCH OFF CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g -O1 ${TAVI_DEBUG_PREFIX_MAP})
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(TAVI_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g -O1 ${TAVI_DEBUG_PREFIX_MAP})
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# The same warnings for every compiler; the test and fuzz builds turn them into errors, so that
# CI fails on any of them. Unused parameters are marked in the code ([[maybe_unused]] or an
# unnamed parameter), never silenced here.
add_compile_options(-Wall -Wextra -Wshadow)
if(TAVI_SANITIZE OR TAVI_FUZZ)
  add_compile_options(-Werror)
endif()

# The JDK: find_package(JNI) needs JAVA_HOME, taken from the real path of javac.
if(NOT DEFINED ENV{JAVA_HOME})
  find_program(TAVI_JAVAC javac REQUIRED)
  file(REAL_PATH ${TAVI_JAVAC} _javac_real)
  cmake_path(GET _javac_real PARENT_PATH _jdk_bin)
  cmake_path(GET _jdk_bin PARENT_PATH _jdk_home)
  set(JAVA_HOME ${_jdk_home})
  set(ENV{JAVA_HOME} ${_jdk_home})
endif()
find_package(Java 17 COMPONENTS Development REQUIRED)
find_package(JNI REQUIRED COMPONENTS JVM)
include(UseJava)

if(TAVI_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
if(TAVI_BENCH)
  find_package(benchmark REQUIRED)
  # The NFC benchmark runs in the library tests' world, whose fixtures report through gtest.
  find_package(GTest REQUIRED)
endif()
if(TAVI_FUZZ)
  enable_testing()
endif()

set(TAVI_RUN_IN_TMP ${TAVI_ROOT}/tests/support/run_in_tmp.sh)
set(TAVI_LSAN_SUPP ${TAVI_ROOT}/tests/support/lsan.supp)
set(TAVI_SAN_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${TAVI_LSAN_SUPP}:print_suppressions=0")

# Every component of the tree is declared one way, with tavi_component():
#
#   tavi_component(NAME <name>
#                  [SOURCES src...]        the component's code, built once into <name>_core
#                  [SHIPPED_SOURCES src...] code only the shipped file has (a main(), JNI glue)
#                  [KIND SHARED|EXECUTABLE|CORE|HEADERS]  the shipped form (SHARED by default);
#                                          CORE ships nothing of its own (code linked whole into
#                                          other components); HEADERS has no code at all
#                  [OUTPUT <base name>]    the shipped file's name (lib<base>.so or <base>)
#                  [OUTPUT_DIR <dir>]      where the shipped file goes (default: the folder's)
#                  [EXPORTS sym...]        the exact dynamic symbol table ('*' as a wildcard),
#                                          applied by a version script and checked by a test
#                  [PUBLIC_INCLUDE dir...] extra include roots for headers that keep a platform
#                                          name (<android/log.h>, <cutils/hashmap.h>)
#                  [DEPENDS lib...]        what the code links (public: users link it too)
#                  [PRIVATE_DEPENDS lib...] what only this component links
#                  [WHOLE component...]    other components whose cores are linked whole into
#                                          this one (their test-visible forms into its own)
#                  [DEFINES def...]        compile definitions of the code
#                  [TEST_SHARED]           the test-visible form is a shared library with every
#                                          symbol visible, so that a test program and a JVM share
#                                          one copy of the component's state
#                  [STAND_IN]              a platform stand-in: built, but not a deliverable
#                  [WEAK_LIST <file>])     the weak placeholders the shipped file may still
#                                          reference (one name per line), checked by a test: a
#                                          weak reference of ours missing from the list fails it,
#                                          and so does a listed name that is no longer one
#
# It makes:
#   <name>_core      static, position-independent library of SOURCES (not for HEADERS);
#   <name>           the shipped file (SHARED or EXECUTABLE), linking <name>_core whole;
#   <name>_testable  what tests link to reach the component's internals: <name>_core, or with
#                    TEST_SHARED a shared library of the same code with every symbol visible.
# Every form includes from the repository root and nothing else, apart from PUBLIC_INCLUDE.
function(tavi_component)
  cmake_parse_arguments(C "TEST_SHARED;STAND_IN" "NAME;KIND;OUTPUT;OUTPUT_DIR;WEAK_LIST"
                        "SOURCES;SHIPPED_SOURCES;EXPORTS;PUBLIC_INCLUDE;DEPENDS;PRIVATE_DEPENDS;WHOLE;DEFINES"
                        ${ARGN})
  if(NOT C_NAME)
    message(FATAL_ERROR "tavi_component: NAME is required")
  endif()
  if(NOT C_KIND)
    set(C_KIND SHARED)
  endif()
  set(name ${C_NAME})
  set(includes ${TAVI_ROOT})
  foreach(dir IN LISTS C_PUBLIC_INCLUDE)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND includes ${dir})
  endforeach()

  if(C_KIND STREQUAL "HEADERS")
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${includes})
    target_link_libraries(${name} INTERFACE ${C_DEPENDS})
    add_library(${name}_testable ALIAS ${name})
    return()
  endif()

  set(core ${name}_core)
  add_library(${core} STATIC ${C_SOURCES})
  target_include_directories(${core} PUBLIC ${includes})
  target_link_libraries(${core} PUBLIC ${C_DEPENDS} PRIVATE ${C_PRIVATE_DEPENDS})
  foreach(dep IN LISTS C_WHOLE)
    target_link_libraries(${core} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dep}_core>")
  endforeach()
  target_compile_definitions(${core} PRIVATE ${C_DEFINES})

  if(C_TEST_SHARED AND (TAVI_TESTS OR TAVI_BENCH OR TAVI_FUZZ))
    add_library(${name}_testable SHARED ${C_SOURCES})
    target_include_directories(${name}_testable PUBLIC ${includes})
    target_link_libraries(${name}_testable PUBLIC ${C_DEPENDS} PRIVATE ${C_PRIVATE_DEPENDS})
    foreach(dep IN LISTS C_WHOLE)
      target_link_libraries(${name}_testable PUBLIC ${dep}_testable)
    endforeach()
    target_compile_definitions(${name}_testable PRIVATE ${C_DEFINES})
    set_target_properties(${name}_testable PROPERTIES CXX_VISIBILITY_PRESET default
                          C_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
  elseif(NOT C_TEST_SHARED)
    add_library(${name}_testable ALIAS ${core})
  endif()

  if(C_KIND STREQUAL "CORE")
    return()
  endif()
  if(C_KIND STREQUAL "SHARED")
    add_library(${name} SHARED ${C_SHIPPED_SOURCES})
  elseif(C_KIND STREQUAL "EXECUTABLE")
    add_executable(${name} ${C_SHIPPED_SOURCES})
  else()
    message(FATAL_ERROR "tavi_component(${name}): unknown KIND ${C_KIND}")
  endif()
  if(NOT C_SHIPPED_SOURCES)
    target_sources(${name} PRIVATE ${TAVI_ROOT}/cmake/empty.cc)
  endif()
  target_include_directories(${name} PUBLIC ${includes})
  target_link_libraries(${name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${core}>" ${C_PRIVATE_DEPENDS}
                        PUBLIC ${C_DEPENDS})
  target_compile_definitions(${name} PRIVATE ${C_DEFINES})
  if(C_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${C_OUTPUT})
  endif()
  if(C_OUTPUT_DIR)
    cmake_path(ABSOLUTE_PATH C_OUTPUT_DIR BASE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${C_OUTPUT_DIR}
                          RUNTIME_OUTPUT_DIRECTORY ${C_OUTPUT_DIR})
  endif()
  if(NOT C_STAND_IN)
    set_property(GLOBAL APPEND PROPERTY TAVI_DELIVERABLES ${name})
    if(TAVI_TESTS)
      set(weak_list)
      if(C_WEAK_LIST)
        cmake_path(ABSOLUTE_PATH C_WEAK_LIST BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                   OUTPUT_VARIABLE weak_list)
      endif()
      add_test(NAME weak_symbols.${name}
               COMMAND ${Python3_EXECUTABLE} ${TAVI_ROOT}/cmake/check_weak_symbols.py
                       $<TARGET_FILE:${name}> ${weak_list})
    endif()
  elseif(C_WEAK_LIST)
    message(FATAL_ERROR "tavi_component(${name}): a stand-in has no weak list")
  endif()
  if(C_EXPORTS)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
    list(JOIN C_EXPORTS "; " globals)
    file(WRITE ${script} "{\n  global: ${globals};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE "LINKER:--version-script=${script}")
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
    if(TAVI_TESTS)
      string(REPLACE ";" "," expected "${C_EXPORTS}")
      add_test(NAME exports.${name}
               COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${name}> "-DEXPECTED=${expected}"
                       -P ${TAVI_ROOT}/cmake/CheckExports.cmake)
    endif()
  endif()
endfunction()

# tavi_add_test_folder(<dir>): adds a folder of tests. In the sanitizer build the test code is
# compiled without optimisation (-O0): the sanitizers, -g and -Werror stay, the code under test
# keeps -O1, and the test files, whose large bodies of assertions cost three times as long to
# compile at -O1, build in a fraction of the time.
function(tavi_add_test_folder dir)
  get_directory_property(options COMPILE_OPTIONS)
  if(TAVI_SANITIZE)
    add_compile_options(-O0)  # after -O1, so it wins; the folder copies the options when added
  endif()
  add_subdirectory(${dir})
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()

# The name prefix of the tests, benchmarks or fuzz targets of the current folder: its path below
# tests/ with '/' turned into '_' (tests/audio/soundfocus -> audio_soundfocus), and the same
# behind "bench_" or "fuzz_" for bench/ and fuzz/ (bench/dm -> bench_dm), so that two folders
# never give two programs one name, even when tests and benchmarks are built together.
function(tavi_folder_prefix out)
  cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${TAVI_ROOT} OUTPUT_VARIABLE rel)
  string(REGEX REPLACE "^tests/?" "" rel "${rel}")
  string(REPLACE "/" "_" rel "${rel}")
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# tavi_program_extras(<target> [DEFINES ...] [AFTER target...]): the compile definitions and
# build-order dependencies of a test, benchmark or fuzz program. DEFINES may hold generator
# expressions such as $<TARGET_FILE:x>; every target named in AFTER is built before the program.
function(tavi_program_extras target)
  cmake_parse_arguments(E "" "" "DEFINES;AFTER" ${ARGN})
  if(E_DEFINES)
    target_compile_definitions(${target} PRIVATE ${E_DEFINES})
  endif()
  if(E_AFTER)
    add_dependencies(${target} ${E_AFTER})
  endif()
endfunction()

# tavi_build_path_defines(<target> <out var> def...): keeps the paths of this build off the test's
# compile lines, so that its objects are the same in every clone and the compiler cache serves them
# to all. A definition NAME="<path>" (a path of the build or the checkout, or a $<TARGET_FILE:...>)
# becomes NAME=kBuildPath_NAME, a constant defined in a source generated for the program and
# declared in a header of the same names in every clone, given to each of its files with -include.
# The code uses NAME as before, as a const char array. Other definitions pass unchanged.
function(tavi_build_path_defines target out)
  set(kept)
  set(decls "")
  set(defs "")
  foreach(def IN LISTS ARGN)
    if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"((/|[$]<).*)\"$")
      string(APPEND decls "extern const char kBuildPath_${CMAKE_MATCH_1}[];\n")
      string(APPEND defs "extern const char kBuildPath_${CMAKE_MATCH_1}[] = \"${CMAKE_MATCH_2}\";\n")
      list(APPEND kept "${CMAKE_MATCH_1}=kBuildPath_${CMAKE_MATCH_1}")
    else()
      list(APPEND kept "${def}")
    endif()
  endforeach()
  if(decls)
    set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_paths)
    file(GENERATE OUTPUT ${base}.h CONTENT "// Generated: the build paths of ${target}.\n#pragma once\n${decls}")
    file(GENERATE OUTPUT ${base}.cc CONTENT "// Generated: the build paths of ${target}.\n${defs}")
    target_sources(${target} PRIVATE ${base}.cc)
    target_compile_options(${target} PRIVATE -include ${base}.h)
  endif()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# tavi_add_test(NAME n SOURCES ... [LIBS ...] [JVM] [ENV k=v ...] [TIMEOUT s] [LABELS ...]
#               [DEFINES ...] [AFTER target...] [CASES entry=filter ...] [RESOURCE_LOCK lock])
# The program and its ctest entry are named <folder prefix>_<n>. CASES splits the program into
# several entries <folder prefix>_<n>.<entry>, each running the tests of one GoogleTest filter
# (for programs whose tests each need a process of their own); RESOURCE_LOCK keeps every entry
# from running at once with others that hold the same lock (fixed ports, for instance).
# TAVI_TEST_PROCESSORS, when a folder sets it, is how many of ctest's parallel slots each entry
# of that folder takes (for programs whose stand-ins must answer within a hardware's deadlines,
# so that fewer programs run beside them); ctest caps it at its own parallel level.
function(tavi_add_test)
  if(NOT TAVI_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "JVM" "NAME;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;ENV;LABELS;DEFINES;AFTER;CASES"
                        ${ARGN})
  tavi_folder_prefix(prefix)
  set(target ${prefix}_${T_NAME})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gmock Threads::Threads)
  target_include_directories(${target} PRIVATE ${TAVI_ROOT})
  if(T_JVM)
    target_link_libraries(${target} PRIVATE tavi_jvm_host)
  else()
    target_link_libraries(${target} PRIVATE tavi_test_support GTest::gtest_main)
  endif()
  tavi_build_path_defines(${target} defines ${T_DEFINES})
  tavi_program_extras(${target} DEFINES ${defines} AFTER ${T_AFTER})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(entries)
  if(T_CASES)
    foreach(case IN LISTS T_CASES)
      string(REPLACE "=" ";" parts "${case}")
      list(GET parts 0 entry)
      list(GET parts 1 filter)
      add_test(NAME ${target}.${entry}
               COMMAND ${TAVI_RUN_IN_TMP} $<TARGET_FILE:${target}> --gtest_filter=${filter})
      list(APPEND entries ${target}.${entry})
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${TAVI_RUN_IN_TMP} $<TARGET_FILE:${target}>)
    set(entries ${target})
  endif()
  set_tests_properties(${entries} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "${TAVI_SAN_ENV};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${entries} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    set_tests_properties(${entries} PROPERTIES RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(TAVI_TEST_PROCESSORS)
    set_tests_properties(${entries} PROPERTIES PROCESSORS ${TAVI_TEST_PROCESSORS})
  endif()
endfunction()

# tavi_add_fuzzer(NAME n SOURCES ... [LIBS ...] CORPUS dir [DEFINES ...] [AFTER target...]):
# libFuzzer target <folder prefix>_<n> with a corpus replay test and a short timed run
# (TAVI_FUZZ_SECONDS) on a scratch copy of the corpus.
function(tavi_add_fuzzer)
  if(NOT TAVI_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS;DEFINES;AFTER" ${ARGN})
  tavi_folder_prefix(prefix)
  set(F_NAME ${prefix}_${F_NAME})
  add_executable(${F_NAME} ${F_SOURCES})
  tavi_program_extras(${F_NAME} DEFINES ${F_DEFINES} AFTER ${F_AFTER})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE ${TAVI_ROOT})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY TAVI_FUZZERS ${F_NAME})
  cmake_path(ABSOLUTE_PATH F_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${F_NAME}.replay
           COMMAND ${TAVI_ROOT}/tests/support/run_fuzzer.sh replay $<TARGET_FILE:${F_NAME}> ${F_CORPUS})
  add_test(NAME ${F_NAME}.run
           COMMAND ${TAVI_ROOT}/tests/support/run_fuzzer.sh run $<TARGET_FILE:${F_NAME}> ${F_CORPUS})
  set_tests_properties(${F_NAME}.replay ${F_NAME}.run PROPERTIES TIMEOUT 900
                       ENVIRONMENT "${TAVI_SAN_ENV}")
endfunction()

# tavi_add_bench(NAME n SOURCES ... [LIBS ...] [DEFINES ...] [AFTER target...]): benchmark program
# <folder prefix>_<n>.
function(tavi_add_bench)
  if(NOT TAVI_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;DEFINES;AFTER" ${ARGN})
  tavi_folder_prefix(prefix)
  set(B_NAME ${prefix}_${B_NAME})
  add_executable(${B_NAME} ${B_SOURCES})
  tavi_program_extras(${B_NAME} DEFINES ${B_DEFINES} AFTER ${B_AFTER})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
  target_include_directories(${B_NAME} PRIVATE ${TAVI_ROOT})
  set_property(GLOBAL APPEND PROPERTY TAVI_BENCHES ${B_NAME})
endfunction()

# Called once at the end of the top-level list file: the list of deliverables and benchmarks for
# build.sh, and the umbrella target of the fuzz build.
function(tavi_finish)
  get_property(deliverables GLOBAL PROPERTY TAVI_DELIVERABLES)
  set(lines "")
  foreach(t IN LISTS deliverables)
    string(APPEND lines "$<TARGET_FILE:${t}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/deliverables.txt CONTENT "${lines}")
  get_property(benches GLOBAL PROPERTY TAVI_BENCHES)
  set(lines "")
  foreach(t IN LISTS benches)
    string(APPEND lines "$<TARGET_FILE:${t}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/benchmarks.txt CONTENT "${lines}")
  get_property(fuzzers GLOBAL PROPERTY TAVI_FUZZERS)
  add_custom_target(tavi_fuzzers)
  if(fuzzers)
    add_dependencies(tavi_fuzzers ${fuzzers})
  endif()
endfunction()
