# Shared build rules: sanitizer and fuzz modes, the JDK, and the helper functions every folder uses
# to declare deliverables, tests, fuzz targets and benchmarks.
include_guard(GLOBAL)

set(TAVI_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH TAVI_ROOT)

find_package(Threads REQUIRED)

if(TAVI_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz build needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
  set(TAVI_TESTS OFF CACHE BOOL "" FORCE)
  set(TAVI_BENCH OFF CACHE BOOL "" FORCE)
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(TAVI_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wall -Wextra -Wno-unused-parameter)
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
endif()
if(TAVI_BENCH)
  find_package(benchmark REQUIRED)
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

# tavi_deliverable(<target> [EXPORTS sym...]): marks a shipped file. With EXPORTS, a version script
# keeps the dynamic symbol table to exactly those names (wildcards allowed), and a test checks it.
function(tavi_deliverable target)
  cmake_parse_arguments(D "" "" "EXPORTS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TAVI_DELIVERABLES ${target})
  if(D_EXPORTS)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map)
    list(JOIN D_EXPORTS "; " globals)
    file(WRITE ${script} "{\n  global: ${globals};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    if(TAVI_TESTS)
      string(REPLACE ";" "," expected "${D_EXPORTS}")
      add_test(NAME exports.${target}
               COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> "-DEXPECTED=${expected}"
                       -P ${TAVI_ROOT}/cmake/CheckExports.cmake)
    endif()
  endif()
endfunction()

# tavi_add_test(NAME n SOURCES ... [LIBS ...] [JVM] [ENV k=v ...] [TIMEOUT s] [LABELS ...])
function(tavi_add_test)
  if(NOT TAVI_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "JVM" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${TAVI_ROOT})
  if(T_JVM)
    target_link_libraries(${T_NAME} PRIVATE tavi_jvm_host)
  else()
    target_link_libraries(${T_NAME} PRIVATE tavi_test_support GTest::gtest_main)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${TAVI_RUN_IN_TMP} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "${TAVI_SAN_ENV};${T_ENV}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tavi_add_fuzzer(NAME n SOURCES ... [LIBS ...] CORPUS dir): libFuzzer target with a corpus replay
# test and a short timed run (TAVI_FUZZ_SECONDS, 60 by default) on a scratch copy of the corpus.
function(tavi_add_fuzzer)
  if(NOT TAVI_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_include_directories(${F_NAME} PRIVATE ${TAVI_ROOT})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY TAVI_FUZZERS ${F_NAME})
  cmake_path(ABSOLUTE_PATH F_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME fuzz.${F_NAME}.replay
           COMMAND ${TAVI_ROOT}/tests/support/run_fuzzer.sh replay $<TARGET_FILE:${F_NAME}> ${F_CORPUS})
  add_test(NAME fuzz.${F_NAME}.run
           COMMAND ${TAVI_ROOT}/tests/support/run_fuzzer.sh run $<TARGET_FILE:${F_NAME}> ${F_CORPUS})
  set_tests_properties(fuzz.${F_NAME}.replay fuzz.${F_NAME}.run PROPERTIES TIMEOUT 900
                       ENVIRONMENT "${TAVI_SAN_ENV}")
endfunction()

# tavi_add_bench(NAME n SOURCES ... [LIBS ...])
function(tavi_add_bench)
  if(NOT TAVI_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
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
