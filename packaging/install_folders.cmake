# Included by `cmake --install`: kd_install_folder makes a folder of the installed suite where it is missing,
# with its parents, and gives each folder it makes the given permissions whatever the installer's umask (the
# folders CMake makes for files follow the umask: under 027 the service account could not enter them). A folder
# that exists stays as the administrator has it.
set(KD_FOLDER_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# kd_install_folder(<path> [<permissions>...]): KD_FOLDER_PERMISSIONS (0755) unless given.
function(kd_install_folder path)
  if(IS_DIRECTORY "${path}")
    return()
  endif()
  get_filename_component(parent "${path}" DIRECTORY)
  if(NOT parent STREQUAL path)
    kd_install_folder("${parent}")
  endif()
  set(permissions ${ARGN})
  if(NOT permissions)
    set(permissions ${KD_FOLDER_PERMISSIONS})
  endif()
  message(STATUS "Installing: ${path}")
  file(MAKE_DIRECTORY "${path}")
  file(CHMOD "${path}" DIRECTORY_PERMISSIONS ${permissions})
endfunction()
