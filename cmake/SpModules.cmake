# Helpers shared by every folder's CMakeLists.txt.
#
# sp_module(NAME [READS_FILES] SOURCES ... [READERS ...] [DEPS ...])
#   A static, position-independent library `sp_NAME` that becomes part of the shared object
#   libZarventSilkPortrait.so. Tests and tools link the static library directly. READS_FILES marks
#   a module whose work is reading what comes from outside (files, streams, texts): in a build for
#   the fuzzers it reports its comparisons to them as well as its edges. READERS names the sources
#   of a module of other work that read such data (model tables, serialised templates, parameter
#   texts; listed in SOURCES or not): they alone report their comparisons.
# sp_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [PER_CASE] [OPTIMIZED])
#   A GoogleTest executable whose cases are registered with CTest as NAME.<Suite>.<Case>, or with
#   SP_TEST_PER_PROGRAM as one test NAME that runs them all in one process (sp_test_register).
#   NAME starts with the subsystem's folder name (platform_mpbase, codec_jpeg, ...).

set_property(GLOBAL PROPERTY SP_MODULE_LIST "")

# The tests' own code (and the fuzz targets' drivers) is compiled with light optimisation in the
# optimised builds: the library it checks keeps the build's flags, and at -O3 the tests' sources
# took two thirds of a build's time for no gain in what they check. With SP_TEST_OPTIMIZE off (the
# x86 test legs) it is not optimised at all, but for the programs marked OPTIMIZED, whose own code
# does heavy work (reference models run over every window, pixel or block): instrumented at -O1,
# the tests' sources took half of the sanitizers' build's time.
option(SP_TEST_OPTIMIZE "Compile the tests' own code with light optimisation in optimised builds" ON)
set(SP_TEST_LEVEL_OPTIMIZED $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
# GCC 12 keeps no system-header mark on what it reads back from the tests' compiled header (see
# sp_test), and takes the standard library's string copies inlined into a test's
# `std::string(dir) + "name"` for the test's own copies out of bounds or past their destination.
# The tests run under AddressSanitizer, which checks every access they make.
set(SP_TEST_WARNINGS $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds> $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>)
if(SP_TEST_OPTIMIZE)
  set(SP_TEST_COMPILE_OPTIONS ${SP_TEST_LEVEL_OPTIMIZED} ${SP_TEST_WARNINGS})
else()
  set(SP_TEST_COMPILE_OPTIONS -O0 ${SP_TEST_WARNINGS})
endif()

function(sp_module name)
  cmake_parse_arguments(M "READS_FILES" "" "SOURCES;READERS;DEPS" ${ARGN})
  set(sources ${M_SOURCES} ${M_READERS})
  list(REMOVE_DUPLICATES sources)
  add_library(sp_${name} STATIC ${sources})
  # Only what is marked for export (SP_EXPORT, JNIEXPORT) leaves the shared object.
  set_target_properties(sp_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                              VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(sp_${name} PUBLIC
    ${CMAKE_SOURCE_DIR}/inc/public ${CMAKE_SOURCE_DIR}/inc/private)
  # The fuzzers' coverage. Every module counts the edges it takes; a module that reads files, and
  # a reader's source in any other module, also reports each comparison and indirect call, which
  # leads the fuzzers to a format's magic values and lengths. Reported from the image kernels too,
  # those callbacks made the sanitize leg's tests, which share this build, take twice as long.
  if(SP_FUZZ)
    if(M_READS_FILES)
      target_compile_options(sp_${name} PRIVATE -fsanitize=fuzzer-no-link)
    else()
      target_compile_options(sp_${name} PRIVATE -fsanitize-coverage=inline-8bit-counters,pc-table)
      if(M_READERS)
        set_source_files_properties(${M_READERS} PROPERTIES COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
      endif()
    endif()
  endif()
  if(M_DEPS)
    target_link_libraries(sp_${name} PUBLIC ${M_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY SP_MODULE_LIST sp_${name})
endfunction()

function(sp_link_shared_library)
  get_property(mods GLOBAL PROPERTY SP_MODULE_LIST)
  add_library(ZarventSilkPortrait SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(ZarventSilkPortrait PRIVATE
    "-Wl,--whole-archive" ${mods} "-Wl,--no-whole-archive" m)
  target_link_options(ZarventSilkPortrait PRIVATE "-Wl,--no-undefined")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (SP_CALL_CHECKS OR SP_SANITIZE))
    # clang links the sanitizers' runtime into executables only; the library names its shared copy.
    target_link_options(ZarventSilkPortrait PRIVATE "-shared-libsan")
  endif()
  get_property(extra GLOBAL PROPERTY SP_SHARED_LINK_LIBS)
  if(extra)
    target_link_libraries(ZarventSilkPortrait PRIVATE ${extra})
  endif()
endfunction()

# Target sp_modules_without_jdk: every module of the library as configured without the JDK.
# The JDK adds the native methods' sources (the Android runtime pieces and the host interface's
# JNI sources, the only ones that see the JNI header folders) and changes no other command, so
# the main command's first build compiles these while the JDK is still being installed.
function(sp_modules_without_jdk_target)
  get_property(mods GLOBAL PROPERTY SP_MODULE_LIST)
  add_custom_target(sp_modules_without_jdk)
  add_dependencies(sp_modules_without_jdk ${mods})
endfunction()

# sp_test_register(PROGRAM NAME [PER_CASE] [PROPERTIES ...])
#   Registers the GoogleTest program PROGRAM's cases with CTest: one test per case, named
#   NAME.<Suite>.<Case>, or with SP_TEST_PER_PROGRAM one test NAME running every case in one
#   process. PER_CASE keeps one test per case either way, for a program whose cases need a fresh
#   process each. PROPERTIES are set on each test.
function(sp_test_register program name)
  cmake_parse_arguments(R "PER_CASE" "" "PROPERTIES" ${ARGN})
  if(SP_TEST_PER_PROGRAM AND NOT R_PER_CASE)
    add_test(NAME ${name} COMMAND ${program})
    if(R_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${R_PROPERTIES})
    endif()
  else()
    gtest_discover_tests(${program} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120 PROPERTIES ${R_PROPERTIES})
  endif()
endfunction()

function(sp_test name)
  cmake_parse_arguments(T "PER_CASE;OPTIMIZED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE
    ${CMAKE_SOURCE_DIR}/inc/public ${CMAKE_SOURCE_DIR}/inc/private ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  if(T_OPTIMIZED AND NOT SP_TEST_OPTIMIZE)
    # Optimised where the other tests are not: the compiled header below, made at the other
    # level, does not fit it.
    target_compile_options(${name} PRIVATE ${SP_TEST_LEVEL_OPTIMIZED} ${SP_TEST_WARNINGS})
  else()
    target_compile_options(${name} PRIVATE ${SP_TEST_COMPILE_OPTIONS})
    # GoogleTest's headers took half of each test source's compile time: every test program reads
    # them from one header compiled once, with the tests' own flags.
    if(NOT TARGET sp_test_pch)
      # A program as the tests are (position-independent as an executable, not as a library).
      add_executable(sp_test_pch ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
      target_compile_options(sp_test_pch PRIVATE ${SP_TEST_COMPILE_OPTIONS})
      target_compile_definitions(sp_test_pch PRIVATE SP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
      target_link_libraries(sp_test_pch PRIVATE GTest::gtest_main GTest::gmock)
      target_precompile_headers(sp_test_pch PRIVATE <gtest/gtest.h>)
    endif()
    target_precompile_headers(${name} REUSE_FROM sp_test_pch)
  endif()
  target_compile_definitions(${name} PRIVATE SP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(per_case "")
  if(T_PER_CASE)
    set(per_case PER_CASE)
  endif()
  sp_test_register(${name} ${name} ${per_case} PROPERTIES LABELS "${T_LABELS}")
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt, in name order.
function(sp_add_subdirectories)
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT dirs)
  foreach(d IN LISTS dirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# sp_jvm_sanitizer_env(VAR): the environment a JVM needs to load the library built with the
# sanitizers (SP_SANITIZE), empty otherwise: the sanitizers' runtime loaded before everything else
# (GCC's two libraries, clang's one shared runtime, which holds both), the JVM's own signals its own.
function(sp_jvm_sanitizer_env var)
  set(env "")
  if(SP_SANITIZE)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(names libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    else()
      set(names libasan.so libubsan.so)
    endif()
    set(preload "")
    foreach(n IN LISTS names)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${n}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      list(APPEND preload ${path})
    endforeach()
    list(JOIN preload : preload)
    set(env "LD_PRELOAD=${preload}"
            "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:handle_sigbus=0:allow_user_segv_handler=1")
  endif()
  set(${var} "${env}" PARENT_SCOPE)
endfunction()
