#include "setuptool/add_cam_edits.h"

#include <gtest/gtest.h>

#include "setuptool/setup_engine.h"
#include "setuptool/tests/engine_parts.h"

namespace kd {
namespace {

using Octets = std::array<std::string, 4>;
using EditBytes = std::array<std::string, 6>;

TEST(AddCamEditsTest, LoadingFillsTheEditsOrLeavesWhatDoesNotRead) {
  const Octets before{"9", "9", "9", "9"};
  const EditBytes before_mac{"AA", "AA", "AA", "AA", "AA", "AA"};
  const Octets zeros{"0", "0", "0", "0"};
  const EditBytes zero_mac{"00", "00", "00", "00", "00", "00"};
  struct Row {
    const char* address;
    Octets octets;
    const char* mac;
    EditBytes bytes;
  };
  const Row rows[] = {
      {"10.0.200.7", {"10", "0", "200", "7"}, "02-00-1a-ff-0-1", {"02", "00", "1A", "FF", "00", "01"}},
      {"0.0.0.0", zeros, "00-00-00-00-00-00", zero_mac},
      // Too few parts, or a part out of range: zeros, as the foundation reads them.
      {"", zeros, "", zero_mac},
      {"1.2.3", zeros, "02-00-00-00-01", zero_mac},
      {"1.2.3.999", zeros, "02-00-00-00-00-100", zero_mac},
      // A part that is no number: what the edits held stays.
      {"1.2..4", before, "GG-00-00-00-00-01", before_mac},
      {"1.2.3.x", before, "02-00--00-00-01", before_mac},
      {"1.2.3.4.5", before, "02-00-00-00-00-01-02", before_mac},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.address) + " / " + row.mac);
    AddCamEdits edits{.newIp = before, .remoteMac = before_mac, .remoteIp = before};
    LoadAddressEdits({.newIp = row.address, .remoteMac = row.mac, .remoteIp = "192.168.1.20"}, edits);
    EXPECT_EQ(edits.newIp, row.octets);
    EXPECT_EQ(edits.remoteMac, row.bytes);
    EXPECT_EQ(edits.remoteIp, (Octets{"192", "168", "1", "20"}));
  }
}

TEST(AddCamEditsTest, EditsJoinAsTypedAndOctetsKeepTheirDigits) {
  EXPECT_EQ(JoinEdits(Octets{"1", "2", "", "4"}, '.'), "1.2..4");
  EXPECT_EQ(JoinEdits(Octets{"", "", "", ""}, '.'), "...");
  EXPECT_EQ(JoinEdits(EditBytes{"02", "0", "1a", "", "GG", "F"}, '-'), "02-0-1a--GG-F");
  const std::pair<const char*, const char*> digits[] = {{"1a2", "12"},
                                                        {"255", "255"},
                                                        {"", ""},
                                                        {"x", ""},
                                                        {" 7-", "7"},
                                                        {"\xd9\xa3"
                                                         "4",
                                                         "4"}};
  for (const auto& [typed, kept] : digits) EXPECT_EQ(KeepDigits(typed), kept) << typed;
}

TEST(AddCamEditsTest, TheFieldsGiveBackWhatTheDialogHandedOver) {
  EngineParts parts;
  SetupEngine& engine = parts.Start();
  const DialogValues values{.newIp = "10.0.0.9",
                            .rememberAndIncrement = true,
                            .assignToAll = false,
                            .advancedOptions = true,
                            .description = "Gate",
                            .remoteMac = "02-00-00-00-00-01",
                            .remoteIp = "10.0.0.20"};
  TakeDialogValues(engine, values);
  const DialogValues back = DialogValuesOf(engine.fields);
  EXPECT_EQ(back.newIp, values.newIp);
  EXPECT_EQ(back.rememberAndIncrement, values.rememberAndIncrement);
  EXPECT_EQ(back.assignToAll, values.assignToAll);
  EXPECT_EQ(back.advancedOptions, values.advancedOptions);
  EXPECT_EQ(back.description, values.description);
  EXPECT_EQ(back.remoteMac, values.remoteMac);
  EXPECT_EQ(back.remoteIp, values.remoteIp);
}

}  // namespace
}  // namespace kd
