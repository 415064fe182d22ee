// The registry store's file, which every program on the system root reads and any of them may have left
// damaged. A file either is refused as a whole or reads to a tree whose saved form reads back to itself;
// the store refuses exactly the files the parser refuses.

#include <system_error>

#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "platform/registry/registry_store.h"
#include "platform/registry/registry_tree.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

// Key by key, by the names each level lists: a name that the saved form would split (a backslash in it)
// shows as a different list of names.
bool SameKeys(const RegistryTree& a, const RegistryTree& b, RegistryRoot root, const std::string& path) {
  const std::vector<std::string> names = a.SubKeyNames(root, path);
  if (names != b.SubKeyNames(root, path) || a.ValueNames(root, path) != b.ValueNames(root, path)) return false;
  for (const std::string& value : a.ValueNames(root, path)) {
    if (a.ReadValue(root, path, value) != b.ReadValue(root, path, value)) return false;
  }
  for (const std::string& name : names) {
    if (!SameKeys(a, b, root, path + "\\" + name)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<RegistryTree> tree = RegistryTree::Parse(text);
  if (tree) {
    const std::string saved = tree->Serialize();
    const std::optional<RegistryTree> again = RegistryTree::Parse(saved);
    Check(again.has_value(), "a saved tree parses");
    Check(again->Serialize() == saved, "a saved tree saves to the same text");
    for (const RegistryRoot root :
         {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser, RegistryRoot::kClassesRoot}) {
      Check(SameKeys(*tree, *again, root, ""), "a saved tree reads back with the same keys and values");
    }
  }

  const std::filesystem::path file = fuzz::Scratch() / "registry";
  fuzz::PutFile(file, {data, size});
  bool read = false;
  try {
    RegistryStore store(file);
    store.SubKeyNames(RegistryRoot::kLocalMachine, "");
    store.ReadString(RegistryRoot::kLocalMachine, "\\Software\\Quovant Optics\\Kaleidan", "DataFolder");
    store.ReadInteger(RegistryRoot::kCurrentUser, "\\Software", "Value");
    read = true;
  } catch (const std::system_error&) {
    // A damaged file.
  }
  Check(read == tree.has_value(), "the store refuses exactly the files the parser refuses");
  return 0;
}
