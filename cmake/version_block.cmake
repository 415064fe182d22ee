# Every program carries a version block (company name and four-part file version, in the Windows
# layout) in the ELF section ".kd_version" of its file; Producer reads it back at run time.

set(KD_COMPANY_NAME "Quovant Optics")

# kd_embed_version_block(<target>): compiles a block of the project's version into <target>.
function(kd_embed_version_block target)
  set(KD_VB_TARGET ${target})
  set(KD_VB_COMPANY "${KD_COMPANY_NAME}")
  set(KD_VB_MAJOR 0)
  set(KD_VB_MINOR 0)
  set(KD_VB_RELEASE 0)
  set(KD_VB_BUILD 0)
  if(NOT "${PROJECT_VERSION_MAJOR}" STREQUAL "")
    set(KD_VB_MAJOR ${PROJECT_VERSION_MAJOR})
  endif()
  if(NOT "${PROJECT_VERSION_MINOR}" STREQUAL "")
    set(KD_VB_MINOR ${PROJECT_VERSION_MINOR})
  endif()
  if(NOT "${PROJECT_VERSION_PATCH}" STREQUAL "")
    set(KD_VB_RELEASE ${PROJECT_VERSION_PATCH})
  endif()
  if(NOT "${PROJECT_VERSION_TWEAK}" STREQUAL "")
    set(KD_VB_BUILD ${PROJECT_VERSION_TWEAK})
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version_block.cc.in ${source} @ONLY)
  target_sources(${target} PRIVATE ${source})
  target_link_libraries(${target} PRIVATE platform_version)
endfunction()

# kd_add_program(<name> SOURCES <files>... [DEPS <targets>...]): a program of the suite, always with
# its version block.
function(kd_add_program name)
  cmake_parse_arguments(KD "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${KD_SOURCES})
  target_link_libraries(${name} PRIVATE ${KD_DEPS})
  kd_embed_version_block(${name})
endfunction()
