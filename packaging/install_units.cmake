# Run by `cmake --install`: the units of packaging/ into <prefix>/lib/systemd/system (the client's service and its
# ports) and <prefix>/lib/systemd/user (the client in an operator's desktop session), each naming the programs
# where this install puts them. KD_PACKAGING_DIR is packaging/. The prefix is known only now (`--prefix`), so each
# unit is written from packaging/ straight into the installed tree: nothing goes into the build folder, which the
# installer may not be able to write.
include("${KD_PACKAGING_DIR}/install_folders.cmake")
foreach(unit system/kaleidan.service system/kaleidan.socket system/kaleidan-camsim.service
             user/kaleidan-console.service)
  get_filename_component(name "${unit}" NAME)
  get_filename_component(scope "${unit}" DIRECTORY)
  file(READ "${KD_PACKAGING_DIR}/${name}" text)
  string(REPLACE "/opt/kaleidan" "${CMAKE_INSTALL_PREFIX}" text "${text}")
  set(folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/${scope}")
  set(installed "${folder}/${name}")
  kd_install_folder("${folder}")
  message(STATUS "Installing: ${installed}")
  # A link there is replaced, never written through.
  file(REMOVE "${installed}")
  file(WRITE "${installed}" "${text}")
  file(CHMOD "${installed}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed}")
endforeach()
