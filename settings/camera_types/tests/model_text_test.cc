/*
 * Checks the text shown for a camera kind against built-in rows, rows from a Models.dat file and
 * the set-up tool's own tables. Each case writes a small program file that names a company, reads
 * a Producer from it, builds the tables for that producer and an install folder, and compares one
 * ModelText answer. Header and Row build the file's records byte by byte, so that damaged, short
 * and oversized files can be made from the same parts. The last test calls the record reader alone
 * on a stream in memory.
 */
#include "settings/camera_types/model_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/version/version_block.h"
#include "platform/version/version_section.h"
#include "testing/planted_names.h"
#include "testing/signal_mask.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

namespace fs = std::filesystem;

// Models.dat records as the file holds them.
std::string Header(const std::string& key, char first = 'M', char second = 'A') {
  // The record starts as 32 zero bytes, so a key shorter than 28 characters is zero-terminated
  // without further work.
  std::string record(32, '\0');
  record[0] = first;
  record[1] = second;
  // Count and replacement are both cut to 28 bytes; were they to differ, replace would change the
  // record's length and shift every record behind it.
  record.replace(4, std::min<std::size_t>(key.size(), 28), key.substr(0, 28));
  return record;
}

std::string Row(int number, bool auto_iris, const std::string& text) {
  std::string record(32, '\0');
  record[0] = static_cast<char>(number & 0xFF);
  // The model number is stored low byte first: 410 is 0x019A, so the record begins 0x9A, 0x01. The
  // shift binds tighter than the mask.
  record[1] = static_cast<char>(number >> 8 & 0xFF);
  record[2] = auto_iris ? '\x01' : '\xFE';  // only bit 0 counts
  // A nonzero filler: a reader that took this byte for part of the number or the text would give a
  // wrong result here.
  record[3] = '\x7F';
  // A text of 28 characters fills the record to its end and leaves no zero byte.
  record.replace(4, std::min<std::size_t>(text.size(), 28), text.substr(0, 28));
  return record;
}

// The counters give every program file and install folder a fresh name, so cases in one loop never
// see each other's files.
class ModelTextTest : public ::testing::Test {
 protected:
  // A producer read from a fixture program file naming the company; empty: a file without a version block.
  Producer ProducerNamed(const std::u16string& company) {
    const fs::path file = folder_ / ("program" + std::to_string(++programs_));
    if (company.empty()) {
      // The literal is split because a hex escape takes every hex digit that follows: joined, the
      // E of ELF would become part of the escape.
      WriteBytes(file,
                 "\x7F"
                 "ELF no block");
    } else {
      EXPECT_TRUE(WriteVersionBlockFile(file, BuildVersionBlock(ProgramVersionBlockFields(company, {1, 0, 0, 0}))));
    }
    return Producer(file);
  }

  // The bytes are written as given, with no check, so a case may pass a broken file.
  fs::path InstallFolder(const std::string& models_dat) {
    const fs::path install = folder_ / ("install" + std::to_string(++installs_));
    fs::create_directories(install);
    WriteBytes(install / "Models.dat", models_dat);
    return install;
  }

  // Draws from the same counter as InstallFolder, so the two never return the same folder.
  fs::path EmptyInstallFolder() {
    const fs::path install = folder_ / ("install" + std::to_string(++installs_));
    fs::create_directories(install);
    return install;
  }

  TempFolder folder_;
  int programs_ = 0;
  int installs_ = 0;
};

// One question to ModelText with its answer; shared by the client's and the set-up tool's cases.
struct NameCase {
  std::u16string producer;
  int model;
  bool auto_iris;
  bool mini;
  std::string expected;
};

// The maker's names are plain text plus suffixes, \"M\" before \"-AI\": QV0430 becomes QV0430M-AI.
// For other producers an ending such as the A of TK2A belongs to the row's own text. Where no row
// fits, the bare four-digit number is the answer.
TEST_F(ModelTextTest, BuiltInRowsPerProducer) {
  const NameCase cases[] = {
      {u"Quovant Optics", 5, true, true, "QV0430M-AI"},
      {u"Quovant Optics", 2, false, true, "QV0410M"},
      {u"Quovant Optics", 7, true, false, "QV0450-AI"},
      {u"QUOVANT OPTICS", 6, true, false, "QV0431-AI"},  // the maker's suffix even without an auto-iris row
      {u"Orrin Guard Ltd", 4, true, false, "OGC-R2"},    // no auto-iris rows: the plain name, no suffix
      {u"Orrin Guard Ltd", 6, false, true, "OGC-R3-DN"},
      {u"TEVIK", 4, true, false, "TK2A"},
      {u"TEVIK", 4, false, false, "TK2"},
      {u"TEVIK", 3, false, false, "0400"},
      {u"TEVIK", 8, false, false, "TK8D"},
      {u"TEVIK", 9, false, false, "TK8P"},
      {u"Halvern", 2, false, false, "0410"},
      {u"Halvern", 5, true, true, "HVN-0180"},
      // The walk stops at "halvern", which has no row for model 2, and never reaches tevik's "TK1".
      {u"Halvern & Tevik", 2, false, false, "0410"},
      {u"", 5, true, true, "0430"},
      // Not the maker but containing its key: the auto-iris table first, no suffixes.
      {u"Quovant Cameras", 5, true, true, "QV0430-AI"},
      {u"Quovant Cameras", 6, true, true, "QV0431"},
  };
  for (const NameCase& c : cases) {
    const ConformityModelTextForProducer names(ProducerNamed(c.producer), EmptyInstallFolder());
    // The company goes through a path only to turn its UTF-16 text into something the failure
    // message can print.
    EXPECT_EQ(names.ModelText(CAMERA_MODEL(c.model), c.auto_iris, c.mini), c.expected)
        << fs::path(c.producer).string() << " model " << c.model;
  }
}

TEST_F(ModelTextTest, KindsOutsideTheTablesAreUnknownWithoutSuffix) {
  for (const std::u16string producer : {u"Quovant Optics", u"TEVIK", u"Orrin Guard", u""}) {
    const ConformityModelTextForProducer names(ProducerNamed(producer), EmptyInstallFolder());
    // The tables cover kinds 2 to 9, so these values lie on both sides, up to the largest a byte
    // can hold.
    for (const int model : {0, 1, 10, 11, 255}) {
      for (const bool flag : {false, true}) {
        EXPECT_EQ(names.ModelText(CAMERA_MODEL(model), flag, flag), "UNKNOWN") << model;
      }
    }
  }
}

// The set-up tool's own build of the tables: no Models.dat, the auto-iris table first for every producer,
// "M" the only suffix and for every producer, and tevik's kind 8 "TK8W" where the client has "TK8D".
TEST_F(ModelTextTest, TheSetupToolsBuildNamesByItsOwnRules) {
  // With both flags, kind 5 of the maker starts from the auto-iris row QV0430-AI and gains M,
  // giving QV0430-AIM, where the client gives QV0430M-AI.
  const NameCase cases[] = {
      {u"Quovant Optics", 5, false, false, "QV0430"},
      {u"Quovant Optics", 5, false, true, "QV0430M"},
      {u"Quovant Optics", 5, true, false, "QV0430-AI"},  // the auto-iris table's row, not a suffix
      {u"Quovant Optics", 5, true, true, "QV0430-AIM"},
      {u"Quovant Optics", 6, true, true, "QV0431M"},  // no auto-iris row: the plain one
      {u"Quovant Optics", 8, false, false, "QV0860"},
      {u"Quovant Optics", 3, false, false, "QV0400"},
      {u"Orrin Guard Ltd", 4, true, true, "OGC-R2M"},
      {u"Orrin Guard Ltd", 6, false, false, "OGC-R3-DN"},
      {u"Halvern", 2, false, true, "0410M"},
      {u"Halvern", 5, true, false, "HVN-0180"},
      {u"TEVIK", 4, true, false, "TK2A"},
      {u"TEVIK", 4, true, true, "TK2AM"},
      {u"TEVIK", 2, true, false, "TK1"},
      {u"TEVIK", 8, false, false, "TK8W"},
      {u"TEVIK", 8, true, true, "TK8WM"},
      {u"TEVIK", 9, false, false, "TK8P"},
      {u"", 5, true, true, "0430M"},
      {u"Acme Security", 9, false, false, "0880"},
  };
  for (const NameCase& c : cases) {
    // No install folder is passed, as this build has no file to look for.
    const auto names = ConformityModelTextForProducer::SetupToolBuild(ProducerNamed(c.producer));
    EXPECT_EQ(names.ModelText(CAMERA_MODEL(c.model), c.auto_iris, c.mini), c.expected)
        << fs::path(c.producer).string() << " model " << c.model << (c.auto_iris ? " auto-iris" : "")
        << (c.mini ? " M" : "");
  }
  for (const std::u16string producer : {u"Quovant Optics", u"TEVIK", u""}) {
    const auto names = ConformityModelTextForProducer::SetupToolBuild(ProducerNamed(producer));
    for (const int model : {0, 1, 10, 255}) EXPECT_EQ(names.ModelText(CAMERA_MODEL(model), true, true), "UNKNOWN");
  }
}

// The file's bytes stand in the case itself; the name tells the cases apart when one fails.
struct FileCase {
  const char* name;
  std::string file;
  std::u16string producer;
  int model;
  bool auto_iris;
  bool mini;
  std::string expected;
};

// An accepted file removes the built-in rows for all producers, not just its own, but the maker's
// suffixes stay: kind 5 falls to the number 0430 and becomes 0430M-AI. A rejected file leaves the
// built-in rows in place, which the TEVIK cases show by TK2A and TK3.
TEST_F(ModelTextTest, ModelsDatReplacesTheProducerRows) {
  // Three whole records, 96 bytes; the short-record case adds 31 more, one byte too few for a
  // fourth.
  const std::string acme = Header("acme") + Row(410, false, "A-1") + Row(410, true, "A-1i");
  const std::string text28(28, 'x');
  const FileCase cases[] = {
      {"plain row", acme, u"Acme Security", 2, false, false, "A-1"},
      {"auto-iris row", acme, u"Acme Security", 2, true, false, "A-1i"},
      {"no row for the kind: number table", acme, u"Acme Security", 5, true, false, "0430"},
      {"built-in rows gone for the maker", acme, u"Quovant Optics", 5, true, true, "0430M-AI"},
      {"built-in rows gone for a brand", acme, u"TEVIK", 4, false, false, "0420"},
      {"no 'M','A' header", Header("acme", 'M', 'B') + Row(410, false, "A-1"), u"Acme Security", 2, false, false,
       "0410"},
      {"no header: built-in rows", Header("acme", 'X', 'A'), u"TEVIK", 4, true, false, "TK2A"},
      {"first row number 0", Header("acme") + Row(0, false, "") + Row(410, false, "A-1"), u"Acme Security", 2, false,
       false, "0410"},
      {"28 characters without a zero byte", Header("acme") + Row(430, false, text28), u"Acme", 5, false, false, text28},
      {"empty text falls back", Header("acme") + Row(430, true, "") + Row(430, false, "A-3"), u"Acme", 5, true, false,
       "A-3"},
      {"two rows of kind 3: the later wins", Header("acme") + Row(400, false, "first") + Row(999, false, "second"),
       u"Acme", 3, false, false, "second"},
      {"'M','A' in the middle is a row of kind 3", Header("acme") + Row(0x414D, false, "mid"), u"Acme", 3, false, false,
       "mid"},
      {"a key with capitals never matches", Header("Acme") + Row(410, false, "A-1"), u"Acme", 2, false, false, "0410"},
      {"a short last record is ignored", acme + Row(430, false, "A-3").substr(0, 31), u"Acme", 5, false, false, "0430"},
      {"a 20-byte file is not accepted", Header("acme").substr(0, 20), u"TEVIK", 5, false, false, "TK3"},
      {"28-character key", Header(std::string(28, 'k')) + Row(420, false, "K-2"), u"kkkkkkkkkkkkkkkkkkkkkkkkkkkkk", 4,
       false, false, "K-2"},
  };
  for (const FileCase& c : cases) {
    const ConformityModelTextForProducer names(ProducerNamed(c.producer), InstallFolder(c.file));
    EXPECT_EQ(names.ModelText(CAMERA_MODEL(c.model), c.auto_iris, c.mini), c.expected) << c.name;
  }
}

// What is no model file, or must not hold the start, counts as a missing file: the built-in rows.
TEST_F(ModelTextTest, AnUnreadableModelsDatCountsAsMissing) {
  // The text differs from the built-in OGC-R3, so each answer tells which source was used.
  const std::string valid = Header("orrin guard") + Row(430, false, "FILE-3");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Declared outside the loop's lambdas so that the FIFO outlives make and is still held while the
  // constructor runs.
  std::optional<HeldFifo> fifo;
  const Case cases[] = {
      // A folder by that name opens but cannot be read.
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
      // A reader that opened it would wait for ever on the bytes that never come.
      {"a FIFO with a silent writer", [&](const fs::path& file) { fifo.emplace(file); }},
      // Where only this account and root may write, a second link is theirs and taken; here the group may.
      {"a second link of a valid file in a folder its group may write",
       [&](const fs::path& file) {
         WriteBytes(folder_ / "elsewhere.dat", valid);
         fs::create_hard_link(folder_ / "elsewhere.dat", file);
         fs::permissions(file.parent_path(), fs::perms::group_write, fs::perm_options::add);
       }},
      {"a valid file past 1 MiB",
       [&](const fs::path& file) { WriteBytes(file, valid + std::string((1 << 20) - valid.size() + 1, '\0')); }},
  };
  for (const Case& c : cases) {
    const fs::path install = EmptyInstallFolder();
    c.make(install / "Models.dat");
    // Empty at first because the object is built inside the guarded call below and has no default
    // constructor.
    std::optional<ConformityModelTextForProducer> names;
    const fs::path fifos[] = {install / "Models.dat"};
    // An assertion that stops the test, since names is dereferenced next and must have been
    // filled.
    ASSERT_TRUE(EndsWithoutWaitingOnFifos([&] { names.emplace(ProducerNamed(u"Orrin Guard"), install); }, fifos))
        << c.name;
    EXPECT_EQ(names->ModelText(CAMERA_MODEL{5}, false, false), "OGC-R3") << c.name;
    fifo.reset();
  }
  // The same file within the bound is read.
  const ConformityModelTextForProducer names(ProducerNamed(u"Orrin Guard"),
                                             InstallFolder(valid + std::string((1 << 20) - valid.size(), '\0')));
  // This file is exactly 1048576 bytes, so the bound itself is still allowed; the zero padding
  // reads as model number 0 and ends the rows.
  EXPECT_EQ(names.ModelText(CAMERA_MODEL{5}, false, false), "FILE-3");
}

// Comparing whole maps also proves absence: the 430 row behind the zero row must appear in
// neither, and each row must land only in the map its flag selects.
TEST(ReadModelsFileTest, ReadsRowsUpToModelZero) {
  std::istringstream file(Header("acme") + Row(410, false, "A-1") + Row(860, true, "A-8") + Row(0, false, "") +
                          Row(430, false, "after the end"));
  const std::optional<ModelsFile> models = ReadModelsFile(file);
  ASSERT_TRUE(models);
  EXPECT_EQ(models->producer_key, "acme");
  EXPECT_EQ(models->plain, (std::map<CAMERA_MODEL, std::string>{{CAMERA_MODEL{2}, "A-1"}}));
  EXPECT_EQ(models->auto_iris, (std::map<CAMERA_MODEL, std::string>{{CAMERA_MODEL{8}, "A-8"}}));
}

}  // namespace
}  // namespace kd
