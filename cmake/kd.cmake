# One library target per subsystem folder, named after its path (platform/registry -> platform_registry),
# with its tests/ built as one GoogleTest executable per *_test.cc and labelled with the folder's area.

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
    list(APPEND extra ${target}_testsupport)
  endif()
  foreach(test IN LISTS tests)
    get_filename_component(stem ${test} NAME_WE)
    set(exe ${target}_${stem})
    add_executable(${exe} ${test})
    target_link_libraries(${exe} PRIVATE ${target} ${extra} GTest::gmock_main)
    # A test file named in KD_SERIAL_TESTS measures timings that a fully loaded machine would spoil.
    set(serial FALSE)
    if(stem IN_LIST KD_SERIAL_TESTS)
      set(serial TRUE)
    endif()
    # A test file named in KD_NETNS_TESTS makes network namespaces; the launcher gives it the rights to.
    if(stem IN_LIST KD_NETNS_TESTS)
      set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/testing/with-network-rights)
    endif()
    gtest_discover_tests(${exe}
      PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# kd_program_files(<subfolder> <files>...): copies the folder's files into <subfolder> beside the programs
# at build time, so a changed picture reaches the application folder without a new configure step. The
# programs that load such files depend on the target program_files (programs/CMakeLists.txt).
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
  kd_target_name(folder)
  add_custom_target(${folder}_program_files DEPENDS ${outputs})
  set_property(GLOBAL APPEND PROPERTY KD_PROGRAM_FILES ${folder}_program_files)
endfunction()
