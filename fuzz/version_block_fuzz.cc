// A program file's version block, which the client reads from itself and from other programs' files to
// learn the maker's name. The first byte picks the form: even, the block's own bytes; odd, a whole file
// for the ELF section reader, whose block (when it finds one) is then queried the same way.

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_target.h"
#include "fuzz/scratch.h"
#include "platform/version/version_block.h"
#include "platform/version/version_section.h"

using namespace kd;
using kd::fuzz::Check;

namespace {

void Query(std::span<const std::uint8_t> block) {
  QueryFixed(block);
  Check(QueryTranslations(block).size() <= block.size() / 4, "translations come from the block's bytes");
  for (const char* path : {"\\StringFileInfo\\040904b0\\CompanyName", "\\StringFileInfo\\040904B0\\FileVersion",
                           "\\VarFileInfo\\Translation", "\\", ""}) {
    if (const auto text = QueryString(block, path)) Check(text->size() <= block.size() / 2, "a text lies in the block");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input({data, size});
  const bool whole_file = input.Byte() % 2 == 1;
  const std::span<const std::uint8_t> bytes = input.Rest();
  if (!whole_file) {
    // An exact copy, so that the sanitizer sees any read past the block.
    const std::vector<std::uint8_t> block(bytes.begin(), bytes.end());
    Query(block);
    return 0;
  }
  const std::filesystem::path file = fuzz::Scratch() / "program";
  fuzz::PutFile(file, bytes);
  if (const auto block = ReadVersionBlock(file)) {
    Check(!block->empty() && block->size() <= bytes.size(), "a found block is part of the file");
    Query(*block);
  }
  return 0;
}
