# One library target per subsystem folder, named after its path (platform/registry -> platform_registry),
# with its tests/ built as GoogleTest executables (kd_add_tests) labelled with the folder's area.

# kd_target_name(<out-var>): target name of the current source folder.
function(kd_target_name out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${rel}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# kd_add_library(LABEL <area> [NAME <target>] [DEPS <targets>...] [PRIVATE_DEPS <targets>...]
#                [TEST_DEPS <targets>...])
# Sources are the folder's *.cc; headers are included as "folder/file.h" from the project root.
# NAME overrides the path-derived target name where the design gives a shorter one (core_types).
function(kd_add_library)
  cmake_parse_arguments(KD "" "LABEL;NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  if(KD_NAME)
    set(target ${KD_NAME})
  else()
    kd_target_name(target)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${KD_DEPS} Threads::Threads PRIVATE ${KD_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${KD_DEPS} Threads::Threads)
  endif()
  if(KD_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    kd_add_tests(${target} ${KD_LABEL} ${KD_TEST_DEPS})
  endif()
endfunction()

# Test helpers in tests/ (files not ending in _test.cc) form one support library linked into every test.
# The folder's test files form one executable, <target>_tests, so a cold build links and lists each folder's
# tests once; CTest still runs every test case as a process of its own. A test file named in
# KD_SERIAL_TESTS, KD_NETNS_TESTS or KD_STANDALONE_TESTS is an executable of its own, <target>_<file stem>:
# it runs serially, under the namespace launcher, or is built as a program of its own (its own version
# block, definitions or program dependencies).
function(kd_add_tests target label)
  set(extra ${ARGN} kd_testing)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  set(support ${all})
  if(tests)
    list(REMOVE_ITEM support ${tests})
  endif()
  if(support)
    add_library(${target}_testsupport STATIC ${support})
    target_link_libraries(${target}_testsupport PUBLIC ${target} GTest::gmock ${extra})
    kd_test_code_options(${target}_testsupport)
    list(APPEND extra ${target}_testsupport)
  endif()
  set(shared)
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    if(stem IN_LIST KD_SERIAL_TESTS OR stem IN_LIST KD_NETNS_TESTS OR stem IN_LIST KD_STANDALONE_TESTS)
      kd_add_test_executable(${target}_${stem} ${target} ${label} "${extra}" ${test})
      if(stem IN_LIST KD_NETNS_TESTS)
        set_target_properties(${target}_${stem} PROPERTIES
          CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/testing/with-network-rights)
      endif()
    else()
      list(APPEND shared ${test})
    endif()
  endforeach()
  if(shared)
    kd_add_test_executable(${target}_tests ${target} ${label} "${extra}" ${shared})
  endif()
  kd_add_test_costs(${target})
endfunction()

# A parallel run starts the tests of highest COST first, which is what ctest has to go by until it has timed
# a run of its own: a long test started last keeps every core but one idle until it ends. A folder names its
# long tests in KD_TEST_COSTS as "<test name>=<seconds>" (seconds on a two-core machine under load). The
# tests are only known once their executable has been built and listed, so the costs are set by a file that
# ctest reads after those lists.
function(kd_add_test_costs target)
  if(NOT KD_TEST_COSTS)
    return()
  endif()
  set(lines "")
  foreach(entry IN LISTS KD_TEST_COSTS)
    if(NOT entry MATCHES "^([A-Za-z0-9_./]+)=([0-9]+)$")
      message(FATAL_ERROR "KD_TEST_COSTS: \"${entry}\" is not <test name>=<seconds>")
    endif()
    string(APPEND lines "set_tests_properties([==[${CMAKE_MATCH_1}]==] PROPERTIES COST ${CMAKE_MATCH_2})\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_test_costs.cmake)
  file(WRITE ${file} "${lines}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Test code is built without optimisation: it only drives the code under test, which keeps its own flags,
# and optimising it was most of a cold build's compile time. In the optimised build it keeps line tables
# only (-g1: backtraces name its functions and lines, a debugger shows no locals or types of test code),
# and it compiles in larger batches.
function(kd_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O0>
    $<$<CONFIG:RelWithDebInfo>:-g1>)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${KD_UNITY_TEST_BATCH_SIZE})
endfunction()

function(kd_add_test_executable exe target label extra)
  add_executable(${exe} ${ARGN})
  target_link_libraries(${exe} PRIVATE ${target} ${extra} GTest::gmock_main)
  kd_test_code_options(${exe})
  # A test file named in KD_SERIAL_TESTS measures timings that a fully loaded machine would spoil.
  set(serial FALSE)
  foreach(test IN LISTS KD_SERIAL_TESTS)
    if(exe STREQUAL "${target}_${test}")
      set(serial TRUE)
    endif()
  endforeach()
  gtest_discover_tests(${exe}
    PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial}
    DISCOVERY_TIMEOUT 60)
endfunction()

# kd_add_xvfb_test(<test name> <executable> <label> <screen>): runs the executable on an X server of its own
# from xvfb-run (scripts/install-deps), with <screen> as "WIDTHxHEIGHTxDEPTH"; screen grabs go to
# test-artefacts/ in the build tree. xvfb-run -a picks a free display number by looking, so two starting at
# once could pick the same: they share one lock. The X server has no session bus: Qt's xcb layer then loads
# nothing of libdbus.
function(kd_add_xvfb_test name exe label screen)
  find_program(KD_XVFB_RUN xvfb-run)
  set(artefacts ${CMAKE_BINARY_DIR}/test-artefacts)
  file(MAKE_DIRECTORY ${artefacts})
  set(command $<TARGET_FILE:${exe}>)
  if(KD_XVFB_RUN)
    set(command ${KD_XVFB_RUN} -a -s "-screen 0 ${screen}" ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${artefacts})
  set_tests_properties(${name} PROPERTIES LABELS ${label}
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;DBUS_SESSION_BUS_ADDRESS=disabled:"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" RESOURCE_LOCK xvfb_run)
endfunction()

# kd_program_files(<subfolder> <files>...): copies the folder's files into <subfolder> beside the programs
# at build time, so a changed picture reaches the application folder without a new configure step. The
# programs that load such files depend on the target program_files (programs/CMakeLists.txt). `cmake
# --install` puts the same files into <subfolder> beside the installed programs.
function(kd_program_files subfolder)
  set(outputs)
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME)
    set(output ${CMAKE_BINARY_DIR}/programs/${subfolder}/${name})
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/${file} ${output}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file} VERBATIM)
    list(APPEND outputs ${output})
  endforeach()
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  install(FILES ${sources} DESTINATION ${subfolder})
  kd_target_name(folder)
  add_custom_target(${folder}_program_files DEPENDS ${outputs})
  set_property(GLOBAL APPEND PROPERTY KD_PROGRAM_FILES ${folder}_program_files)
endfunction()
