# Run by `cmake --install`: the units of packaging/ into <prefix>/lib/systemd/system (the client's service and its
# ports) and <prefix>/lib/systemd/user (the client in an operator's desktop session), each naming the programs
# where this install puts them. KD_PACKAGING_DIR is packaging/, KD_PACKAGING_STAGING a folder of the build.
include("${KD_PACKAGING_DIR}/install_folders.cmake")
string(MD5 install_id "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(unit system/kaleidan.service system/kaleidan.socket user/kaleidan-console.service)
  get_filename_component(name "${unit}" NAME)
  get_filename_component(scope "${unit}" DIRECTORY)
  file(READ "${KD_PACKAGING_DIR}/${name}" text)
  string(REPLACE "/opt/kaleidan" "${CMAKE_INSTALL_PREFIX}" text "${text}")
  set(staged "${KD_PACKAGING_STAGING}/${install_id}/${scope}/${name}")
  file(WRITE "${staged}" "${text}")
  kd_install_folder("$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/${scope}")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/${scope}" TYPE FILE
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES "${staged}")
endforeach()
