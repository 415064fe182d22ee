// Prepares a system root for the browser tests: drive D as <root>/D and the client's accounts, read from
// standard input as "name<TAB>password<TAB>level" lines, saved through the client's own user store with
// cheap password texts. The tests write Kaleidan.ini themselves.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "client/core/program_registry_key.h"
#include "client/users/kd_users.h"
#include "client/users/password_text.h"
#include "platform/drives/drive_table.h"
#include "platform/root/system_root.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_test_root ROOT < accounts\n");
    return 2;
  }
  try {
    const std::filesystem::path root_folder = argv[1];
    std::filesystem::create_directories(root_folder / "D");
    kd::SystemRoot root = kd::SystemRoot::Open(root_folder);
    if (!kd::DriveTable(root.Registry()).SetFolder('D', root_folder / "D")) {
      std::fprintf(stderr, "web_test_root: drive D not set\n");
      return 1;
    }
    kd::SetScryptCostForTesting(1024, 1, 1);
    kd::KDUsers users(root.Registry(), kd::GetProgramRegistryKey() + "Kaleidan");
    for (std::string line; std::getline(std::cin, line);) {
      std::istringstream fields(line);
      std::string name;
      std::string password;
      std::string level;
      if (!std::getline(fields, name, '\t') || !std::getline(fields, password, '\t') || !std::getline(fields, level)) {
        std::fprintf(stderr, "web_test_root: bad account line\n");
        return 2;
      }
      users.SaveUser(kd::AuthInfo(name, password, std::stoi(level)), false);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "web_test_root: %s\n", error.what());
    return 1;
  }
  return 0;
}
