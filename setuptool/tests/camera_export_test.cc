#include "setuptool/camera_export.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/data_folder.h"
#include "foundation/kdexception.h"
#include "platform/fd/durable_write.h"
#include "settings/camera_types/camera_model.h"
#include "settings/setup2.h"
#include "setuptool/model_names.h"
#include "setuptool/setup_engine.h"
#include "setuptool/tests/camera_records.h"
#include "setuptool/tests/engine_parts.h"
#include "setuptool/window_commands.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace kd {
namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

CameraInfo Camera(const std::string& mac, const std::string& ip, int model, std::int32_t state = kInstalled,
                  const std::string& description = "") {
  return ListedCamera(mac, ip, model, state, description);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

// Keys as plain texts, so a failure prints them.
using Texts = std::map<std::string, std::string>;

Texts KeysOf(const Keys& keys) { return Texts(keys.begin(), keys.end()); }

Texts KeysOf(const Setup2::Keys& keys) {
  Texts out;
  for (const auto& [key, value] : keys) out[key] = value.text;
  return out;
}

Keys Five(const CameraInfo& camera, const std::string& description = "") {
  Keys keys = {{"ip", camera.ip.ToString()},
               {"mac", camera.mac.ToString()},
               {"model", std::to_string(static_cast<int>(camera.model))},
               {"version", "41229"}};
  if (!description.empty()) keys.emplace_back("description", description);
  return keys;
}

Keys With(Keys keys, const Keys& more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

class CameraExportTest : public ::testing::Test {
 protected:
  Setup2::Sections Export(const std::vector<CameraInfo>& cameras, const AnsweredAddresses& answered = {},
                          const ConfirmLoss& confirm = {}) {
    CameraSet set;
    for (const CameraInfo& camera : cameras) EXPECT_TRUE(set.Insert(camera));
    ExportCameraList(set, folder_.path(), index_, answered, confirm);
    return Setup2(Ini()).GetAll();
  }
  std::filesystem::path Ini() const { return folder_.path() / "Kaleidan.ini"; }
  std::string List() const { return ReadFile(folder_.path() / "CameraList.txt"); }

  TempFolder folder_;
  IniCameraMap index_;
};

const CameraInfo kA = Camera("02-00-00-00-00-01", "192.168.1.21", 5);
const CameraInfo kB = Camera("02-00-00-00-00-02", "192.168.1.22", 8);
const CameraInfo kC = Camera("02-00-00-00-00-03", "192.168.1.23", 4);

TEST_F(CameraExportTest, NewFileHoldsTheCamerasAndCommon) {
  const auto all = Export({kA, kB});
  EXPECT_EQ(KeysOf(all.at("camera1")), KeysOf(Five(kA)));
  for (const char* name : {"camera2", "camera3", "camera4", "camera5"})
    EXPECT_EQ(KeysOf(all.at(name)), KeysOf(Five(kB)));
  EXPECT_EQ(KeysOf(all.at("common")), KeysOf({{"cameras", "5"}, {"soft_version", "1.1"}}));
  EXPECT_EQ(all.size(), 6u);
  const std::string a_model = camseeder::GetModelText(kA.model, false, false);
  const std::string b_model = camseeder::GetModelText(kB.model, false, false);
  EXPECT_EQ(List(), "1 02-00-00-00-00-01 192.168.1.21 " + a_model + " \r\n2 02-00-00-00-00-02 192.168.1.22 " + b_model +
                        " \r\n");
}

TEST_F(CameraExportTest, FormerSectionsAreReplacedOrKept) {
  struct Case {
    const char* name;
    std::string former;
    std::vector<CameraInfo> cameras;
    std::vector<std::pair<std::string, Keys>> expected;  // sections checked
    std::vector<std::string> absent;
  };
  std::vector<CameraInfo> seven;
  for (int i = 1; i <= 7; ++i)
    seven.push_back(Camera("02-00-00-00-01-0" + std::to_string(i), "10.0.0." + std::to_string(i), 5));
  seven[0].manualSeq = 0;
  CameraInfo b_first = kB;
  CameraInfo pending = kA;
  pending.newIp = IP("192.168.1.99");
  const CameraInfo ready = Camera("02-00-00-00-00-04", "192.168.1.24", 5, kReadyToInstall);
  const CameraInfo unavailable = Camera("02-00-00-00-00-05", "192.168.1.25", 5, kVideoUnavailable);
  const CameraInfo broken = Camera("02-00-00-00-00-06", "192.168.1.26", 5, kInstalled, "a\r\nb\tc");
  const std::vector<Case> cases = {
      {"client's soft_version kept",
       "[common]\r\nsoft_version=2.7\r\ncameras=9\r\nlanguage=7\r\n",
       {kA},
       {{"common", {{"cameras", "1"}, {"language", "7"}, {"soft_version", "2.7"}}}},
       {}},
      {"camera7's keys move to camera1; the new camera7 has only its five",
       "[camera7]\r\nmac=02-00-00-00-01-01\r\nip=1.1.1.1\r\nfps=12\r\n",
       seven,
       {{"camera1", With(Five(seven[0]), {{"fps", "12"}})}, {"camera7", Five(seven[6])}},
       {}},
      {"a four-sensor camera keeps each sensor's keys",
       "[camera2]\r\nmac=02-00-00-00-00-02\r\nbrightness=2\r\n[camera3]\r\nmac=02-00-00-00-00-02\r\nbrightness=3\r\n"
       "[camera4]\r\nmac=02-00-00-00-00-02\r\nbrightness=4\r\n[camera5]\r\nmac=02-00-00-00-00-02\r\nbrightness=5\r\n",
       {b_first},
       {{"camera1", With(Five(kB), {{"brightness", "2"}})},
        {"camera2", With(Five(kB), {{"brightness", "3"}})},
        {"camera3", With(Five(kB), {{"brightness", "4"}})},
        {"camera4", With(Five(kB), {{"brightness", "5"}})},
        {"common", {{"cameras", "4"}, {"soft_version", "1.1"}}}},
       {"camera5"}},
      {"ready and unavailable cameras take no number",
       "",
       {ready, unavailable, kC},
       {{"camera1", Five(kC)}, {"common", {{"cameras", "1"}, {"soft_version", "1.1"}}}},
       {"camera2"}},
      {"a pending new address: the current one", "", {pending}, {{"camera1", Five(kA)}}, {}},
      {"camera05 dropped; the later section in byte order gives the keys",
       "[camera05]\r\nmac=02-00-00-00-00-01\r\nx=05\r\n[camera10]\r\nmac=02-00-00-00-00-01\r\nx=10\r\n"
       "[camera2]\r\nmac=02-00-00-00-00-01\r\nx=2\r\n",
       {kA},
       {{"camera1", With(Five(kA), {{"x", "2"}})}},
       {"camera05", "camera10", "camera2"}},
      {"unrecognised sections stay",
       "[camera0]\r\nx=1\r\n[camera12]\r\nfps=3\r\n[menu]\r\nsize=2\r\n[camera1]\r\nold=1\r\n",
       {kA},
       {{"camera0", {{"x", "1"}}}, {"camera12", {{"fps", "3"}}}, {"menu", {{"size", "2"}}}, {"camera1", Five(kA)}},
       {}},
      {"control characters in a description become blanks", "", {broken}, {{"camera1", Five(broken, "a  b c")}}, {}},
      {"a section under its own number keeps its keys, less a name no store may write",
       "[camera1]\r\nmac=02-00-00-00-00-01\r\nip=1.1.1.1\r\nfps=9\r\n[odd=1\r\n",
       {kA},
       {{"camera1", With(Five(kA), {{"fps", "9"}})}},
       {}},
      {"a four-sensor camera's sections under their own numbers stay each sensor's",
       "[camera1]\r\nmac=02-00-00-00-00-02\r\nbrightness=1\r\n[camera2]\r\nmac=02-00-00-00-00-02\r\nbrightness=2\r\n"
       "[camera3]\r\nmac=02-00-00-00-00-02\r\nbrightness=3\r\n[camera4]\r\nmac=02-00-00-00-00-02\r\nbrightness=4\r\n"
       "[camera5]\r\nmac=02-00-00-00-00-03\r\nfps=5\r\n",
       {b_first, kC},
       {{"camera1", With(Five(kB), {{"brightness", "1"}})},
        {"camera2", With(Five(kB), {{"brightness", "2"}})},
        {"camera3", With(Five(kB), {{"brightness", "3"}})},
        {"camera4", With(Five(kB), {{"brightness", "4"}})},
        {"camera5", With(Five(kC), {{"fps", "5"}})}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Ini(), c.former);
    if (c.former.empty()) std::filesystem::remove(Ini());
    const auto all = Export(c.cameras);
    for (const auto& [section, keys] : c.expected) {
      ASSERT_TRUE(all.contains(section)) << section;
      EXPECT_EQ(KeysOf(all.at(section)), KeysOf(keys)) << section;
    }
    for (const std::string& section : c.absent) EXPECT_FALSE(all.contains(section)) << section;
  }
}

// Sections as the run scripts and the client write them, without "mac": each is the camera's whose MAC alone
// answered a search at its "ip", wherever the camera is now, and keeps the client's keys as a section
// recognised by MAC does (a four-sensor camera the client's three sections after its own as well).
TEST_F(CameraExportTest, SectionsWithoutMacAreRecognisedWhereTheCameraAnswered) {
  const std::string former =
      "[common]\r\ncameras=6\r\n"
      "[camera1]\r\nip=127.0.1.1\r\nmodel=5\r\nname=Front\r\nbrightness=7\r\ndescription=Door\r\n"
      "[camera2]\r\nip=127.0.1.2\r\nmodel=4\r\nname=Side\r\n"
      "[camera3]\r\nip=127.0.1.3\r\nmodel=8\r\nbrightness=3\r\n"
      "[camera4]\r\nip=0.0.0.0\r\nbrightness=4\r\n[camera5]\r\nbrightness=5\r\n[camera6]\r\nbrightness=6\r\n";
  CameraInfo front = Camera("02-00-00-00-00-11", "127.0.1.9", 5);  // answered at .1, since moved to .9
  CameraInfo side = Camera("02-00-00-00-00-12", "127.0.1.2", 4);
  CameraInfo panorama = Camera("02-00-00-00-00-13", "127.0.1.3", 8);
  panorama.manualSeq = 0;
  const AnsweredAddresses answered = {{IP("127.0.1.1"), {front.mac}},
                                      {IP("127.0.1.9"), {front.mac}},
                                      {IP("127.0.1.2"), {side.mac}},
                                      {IP("127.0.1.3"), {panorama.mac}}};
  WriteFile(Ini(), former);
  int asked = 0;
  // The list's order: the four-sensor camera first, so every camera changes its number.
  CameraSet set;
  set.Insert(panorama);
  front.manualSeq = 1;
  side.manualSeq = 2;
  set.Insert(front);
  set.Insert(side);
  ExportCameraList(set, folder_.path(), index_, answered, [&](const std::vector<LostSection>&) {
    ++asked;
    return true;
  });
  const auto all = Setup2(Ini()).GetAll();
  EXPECT_EQ(asked, 0) << "nothing is lost";
  for (int sensor = 0; sensor < 4; ++sensor) {
    const std::string section = "camera" + std::to_string(1 + sensor);
    EXPECT_EQ(KeysOf(all.at(section)), KeysOf(With(Five(panorama), {{"brightness", std::to_string(3 + sensor)}})))
        << section;
  }
  EXPECT_EQ(KeysOf(all.at("camera5")), KeysOf(With(Five(front), {{"name", "Front"}, {"brightness", "7"}})));
  EXPECT_EQ(KeysOf(all.at("camera6")), KeysOf(With(Five(side), {{"name", "Side"}})));
  EXPECT_EQ(all.at("common").at("cameras").text, "6");

  struct Case {
    const char* name;
    std::string former;
    AnsweredAddresses answered;
    Keys camera1;  // the camera's section after the export
  };
  const CameraInfo a = Camera("02-00-00-00-00-01", "10.0.0.5", 5);
  const CameraInfo other = Camera("02-00-00-00-00-02", "10.0.0.6", 5);
  const std::vector<Case> cases = {
      {"two cameras answered at the address: neither takes it",
       "[camera1]\r\nip=10.0.0.5\r\nname=x\r\n",
       {{IP("10.0.0.5"), {a.mac, other.mac}}},
       Five(a)},
      {"a camera that never answered there does not take it", "[camera1]\r\nip=10.0.0.5\r\nname=x\r\n", {}, Five(a)},
      {"a section named by another MAC is not taken by address",
       "[camera1]\r\nip=10.0.0.5\r\nmac=02-00-00-00-00-02\r\nname=x\r\n",
       {{IP("10.0.0.5"), {a.mac}}},
       Five(a)},
      {"a camera with a section of its MAC keeps that one",
       "[camera1]\r\nip=10.0.0.5\r\nname=by-address\r\n[camera2]\r\nmac=02-00-00-00-00-01\r\nname=by-mac\r\n",
       {{IP("10.0.0.5"), {a.mac}}},
       With(Five(a), {{"name", "by-mac"}})},
      {"of two sections at the address the later in byte order",
       "[camera1]\r\nip=10.0.0.5\r\nname=one\r\n[camera2]\r\nip=10.0.0.5\r\nname=two\r\n",
       {{IP("10.0.0.5"), {a.mac}}},
       With(Five(a), {{"name", "two"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Ini(), c.former);
    EXPECT_EQ(KeysOf(Export({a}, c.answered).at("camera1")), KeysOf(c.camera1));
  }
}

// A save that would lose the client's keys of a former section asks first; called off, neither file changes.
TEST_F(CameraExportTest, ASaveThatWouldLoseKeysAsksFirst) {
  const std::string former =
      "[camera1]\r\nip=10.0.0.1\r\nname=Gone\r\nbrightness=2\r\n"
      "[camera2]\r\nmac=02-00-00-00-00-09\r\nip=10.0.0.9\r\nname=Unplugged\r\n"
      "[camera3]\r\nmac=02-00-00-00-00-08\r\nip=10.0.0.8\r\ndescription=only the tool's keys\r\n"
      "[camera7]\r\nip=10.0.0.7\r\nname=Beyond the count\r\n";
  WriteFile(Ini(), former);
  WriteFile(folder_ / "CameraList.txt", "former list");
  std::vector<std::vector<LostSection>> asked;
  bool answer = false;
  const ConfirmLoss confirm = [&](const std::vector<LostSection>& lost) {
    asked.push_back(lost);
    return answer;
  };
  CameraSet set;
  set.Insert(kA);
  EXPECT_FALSE(ExportCameraList(set, folder_.path(), index_, {}, confirm));
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].size(), 2u);
  EXPECT_EQ(asked[0][0].name, "camera1");  // written over by the new camera1
  EXPECT_EQ(asked[0][0].keys, (std::vector<std::string>{"brightness", "name"}));
  EXPECT_EQ(asked[0][1].name, "camera2");  // a camera no longer in the list
  EXPECT_EQ(asked[0][1].keys, (std::vector<std::string>{"name"}));
  EXPECT_EQ(ReadFile(Ini()), former);
  EXPECT_EQ(List(), "former list");

  answer = true;
  EXPECT_TRUE(ExportCameraList(set, folder_.path(), index_, {}, confirm));
  EXPECT_EQ(asked.size(), 2u);
  const auto all = Setup2(Ini()).GetAll();
  EXPECT_EQ(KeysOf(all.at("camera1")), KeysOf(Five(kA)));
  EXPECT_FALSE(all.contains("camera2"));
  EXPECT_EQ(all.at("camera7").at("name").text, "Beyond the count");

  // Nothing left to lose: no question.
  EXPECT_TRUE(ExportCameraList(set, folder_.path(), index_, {}, confirm));
  EXPECT_EQ(asked.size(), 2u);
}

// A standard camera's section (a stream address, no MAC) is no camera of the tool's: it keeps every key and
// follows the tool's cameras, in the order of its number; the camera count holds it.
TEST_F(CameraExportTest, StandardCamerasKeepTheirKeysAfterTheToolsCameras) {
  const Keys first = {{"url", "rtsp://10.0.0.5:554/Streaming/101"},
                      {"user", "admin"},
                      {"password", "Cam@Pw9"},
                      {"substream_url", "rtsp://admin:Cam%40Pw9@10.0.0.5/Streaming/102"},
                      {"transport", "udp"},
                      {"name", "Gate"}};
  const Keys second = {{"url", "rtsp://viewer:s3cret@10.0.0.6/main"}, {"ip", "192.168.1.22"}};
  WriteFile(Ini(),
            "[common]\r\ncameras=9\r\n[camera1]\r\nurl=rtsp://10.0.0.5:554/Streaming/101\r\nuser=admin\r\n"
            "password=Cam@Pw9\r\nsubstream_url=rtsp://admin:Cam%40Pw9@10.0.0.5/Streaming/102\r\ntransport=udp\r\n"
            "name=Gate\r\n[camera9]\r\nurl=rtsp://viewer:s3cret@10.0.0.6/main\r\nip=192.168.1.22\r\n");
  int asked = 0;
  // kB answered at the second's address: a standard camera is never taken for the tool's camera there.
  const auto all = Export({kA, kB}, {{kB.ip, {kB.mac}}}, [&](const std::vector<LostSection>&) {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 0) << "nothing of the client's is lost";
  EXPECT_EQ(KeysOf(all.at("camera1")), KeysOf(Five(kA)));
  for (const char* name : {"camera2", "camera3", "camera4", "camera5"})
    EXPECT_EQ(KeysOf(all.at(name)), KeysOf(Five(kB)));
  EXPECT_EQ(KeysOf(all.at("camera6")), KeysOf(first));
  EXPECT_EQ(KeysOf(all.at("camera7")), KeysOf(second));
  EXPECT_FALSE(all.contains("camera9"));
  EXPECT_EQ(all.at("common").at("cameras").text, "7");

  // A second export finds them where the first left them and changes nothing of theirs.
  const auto again = Export({kA, kB});
  EXPECT_EQ(KeysOf(again.at("camera6")), KeysOf(first));
  EXPECT_EQ(KeysOf(again.at("camera7")), KeysOf(second));
  EXPECT_EQ(again.at("common").at("cameras").text, "7");
}

// A standard camera moving onto a section of the client's that no camera names any more asks first.
TEST_F(CameraExportTest, AStandardCameraMovingOverAFormerSectionAsksFirst) {
  const std::string former =
      "[camera2]\r\nip=10.0.0.2\r\nname=Old\r\n[camera4]\r\nurl=rtsp://10.0.0.5/main\r\npassword=p\r\n";
  WriteFile(Ini(), former);
  std::vector<std::vector<LostSection>> asked;
  const auto all = Export({kA}, {}, [&](const std::vector<LostSection>& lost) {
    asked.push_back(lost);
    return false;
  });
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].size(), 1u);
  EXPECT_EQ(asked[0][0].name, "camera2");
  EXPECT_EQ(asked[0][0].keys, (std::vector<std::string>{"name"}));
  EXPECT_EQ(ReadFile(Ini()), former);
}

TEST_F(CameraExportTest, TheLossQuestionNamesAFewSectionsAndKeys) {
  KdLanguage language([this] { return folder_.path(); });
  KdLanguageTranslator translator(language);
  std::vector<LostSection> lost = {{"camera1", {"a", "b", "c", "d", "e", "f", "g"}}};
  for (int i = 2; i <= 9; ++i) lost.push_back({"camera" + std::to_string(i), {"name"}});
  EXPECT_EQ(LossQuestion(translator, lost),
            u"Saving drops the client's settings of these camera sections: camera1 (a, b, c, d, e, f, ...), "
            u"camera2 (name), camera3 (name), camera4 (name), camera5 (name), camera6 (name), camera7 (name), "
            u"camera8 (name), ...\nAre you sure?");
}

// The bytes of both files for a file that holds kept, moved, repeated and unrecognised sections, a name no
// store may write, quoted values and keys out of order; the index as well.
TEST_F(CameraExportTest, WritesTheseBytes) {
  WriteFile(Ini(),
            "[camera1]\r\nmac=02-00-00-00-00-02\r\nzoom=1\r\nbrightness=\"  9 \"\r\n"
            "[camera3]\r\nmac=02-00-00-00-00-01\r\nip=1.1.1.1\r\n[odd=1\r\nfps=12\r\n"
            "[camera2]\r\nmac=02-00-00-00-00-01\r\nfps=3\r\n"
            "[camera7]\r\nmac=02-00-00-00-00-03\r\nfps=7\r\ndescription=Old\r\n"
            "[camera9]\r\nnote='kept'\r\n[menu]\r\nlanguage=auto\r\n[common]\r\ncameras=9\r\nsoft_version=2.0\r\n");
  CameraInfo gate = kC;
  gate.description = "Gate";
  Export({kA, kB, gate});
  EXPECT_EQ(ReadFile(Ini()),
            "[camera1]\r\nfps=12\r\nip=192.168.1.21\r\nmac=02-00-00-00-00-01\r\nmodel=5\r\nversion=41229\r\n\r\n"
            "[camera2]\r\nbrightness=\"  9 \"\r\nip=192.168.1.22\r\nmac=02-00-00-00-00-02\r\nmodel=8\r\n"
            "version=41229\r\nzoom=1\r\n\r\n"
            "[camera3]\r\nip=192.168.1.22\r\nmac=02-00-00-00-00-02\r\nmodel=8\r\nversion=41229\r\n\r\n"
            "[camera4]\r\nip=192.168.1.22\r\nmac=02-00-00-00-00-02\r\nmodel=8\r\nversion=41229\r\n\r\n"
            "[camera5]\r\nip=192.168.1.22\r\nmac=02-00-00-00-00-02\r\nmodel=8\r\nversion=41229\r\n\r\n"
            "[camera6]\r\ndescription=Gate\r\nfps=7\r\nip=192.168.1.23\r\nmac=02-00-00-00-00-03\r\nmodel=4\r\n"
            "version=41229\r\n\r\n"
            "[camera9]\r\nnote=kept\r\n\r\n"
            "[common]\r\ncameras=6\r\nsoft_version=2.0\r\n\r\n"
            "[menu]\r\nlanguage=auto\r\n\r\n");
  EXPECT_EQ(List(), "1 02-00-00-00-00-01 192.168.1.21 " + camseeder::GetModelText(kA.model, false, false) + " \r\n" +
                        "2 02-00-00-00-00-02 192.168.1.22 " + camseeder::GetModelText(kB.model, false, false) +
                        " \r\n" + "3 02-00-00-00-00-03 192.168.1.23 " +
                        camseeder::GetModelText(kC.model, false, false) + " Gate\r\n");
  std::map<std::string, std::pair<int, Texts>> index;
  for (const auto& [mac, entry] : index_) index[mac.ToString()] = {entry.first, KeysOf(entry.second)};
  const std::map<std::string, std::pair<int, Texts>> expected = {
      {"02-00-00-00-00-01", {3, {{"[odd", "1"}, {"fps", "12"}, {"ip", "1.1.1.1"}, {"mac", "02-00-00-00-00-01"}}}},
      {"02-00-00-00-00-02", {1, {{"brightness", "  9 "}, {"mac", "02-00-00-00-00-02"}, {"zoom", "1"}}}},
      {"02-00-00-00-00-03", {7, {{"description", "Old"}, {"fps", "7"}, {"mac", "02-00-00-00-00-03"}}}}};
  EXPECT_EQ(index, expected);
}

// The list is a convenience: the settings file is written without it, and it is written without the settings
// file, which fails the export.
TEST_F(CameraExportTest, TheListAndTheSettingsFileFailApart) {
  const std::filesystem::path list = folder_ / "CameraList.txt";
  SetReplaceFileFailureForTesting([&](const std::filesystem::path& path) { return path == list; });
  Export({kA});
  SetReplaceFileFailureForTesting(nullptr);
  EXPECT_FALSE(std::filesystem::exists(list));
  EXPECT_EQ(Setup2(Ini()).Get("camera1", "mac"), "02-00-00-00-00-01");

  const std::string ini_before = ReadFile(Ini());
  SetReplaceFileFailureForTesting([&](const std::filesystem::path& path) { return path == Ini(); });
  EXPECT_THROW(Export({kB}), EIniFileException);
  SetReplaceFileFailureForTesting(nullptr);
  EXPECT_EQ(ReadFile(Ini()), ini_before);
  EXPECT_EQ(List(), "1 02-00-00-00-00-02 192.168.1.22 " + camseeder::GetModelText(kB.model, false, false) + " \r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 3)
      << "CameraList.txt, Kaleidan.ini and its lock, no temporary file";
}

TEST_F(CameraExportTest, EmptyDescriptionAndBrokenOneInTheList) {
  Export({Camera("02-00-00-00-00-06", "192.168.1.26", 5, kInstalled, "x\r\ny")});
  EXPECT_EQ(List(),
            "1 02-00-00-00-00-06 192.168.1.26 " + camseeder::GetModelText(CAMERA_MODEL{5}, false, false) + " x  y\r\n");
}

// This program has no producer name: the tool's names are the bare numbers with its one suffix "M" (the
// client's would be "0430" for both).
TEST_F(CameraExportTest, TheListNamesModelsByTheToolsOwnRules) {
  CameraInfo flagged = Camera("02-00-00-00-00-07", "192.168.1.27", 5);
  flagged.autoIris = true;
  flagged.mSuffix = true;
  const CameraInfo plain = Camera("02-00-00-00-00-08", "192.168.1.28", 8);
  Export({flagged, plain});
  EXPECT_EQ(List(), "1 02-00-00-00-00-07 192.168.1.27 0430M \r\n2 02-00-00-00-00-08 192.168.1.28 0860 \r\n");
}

TEST_F(CameraExportTest, SoftVersionInTheCLocaleUnderAGermanOne) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
  const auto all = Export({kA});
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(all.at("common").at("soft_version").text, "1.1");
}

TEST_F(CameraExportTest, AFullDiskLeavesTheFileWhole) {
  std::string former;
  for (int i = 1; i <= 20; ++i) {
    former += "[camera" + std::to_string(i) + "]\r\nmac=02-00-00-00-02-" + (i < 10 ? "0" : "") + std::to_string(i) +
              "\r\nip=10.0.0." + std::to_string(i) + "\r\nfps=12\r\n\r\n";
  }
  WriteFile(Ini(), former);
  CameraSet set;
  set.Insert(kA);
  const int code = RunInChildProcess([&] {
    LimitFileSize(16);  // below the new file's size, which is far below the former one's
    try {
      ExportCameraList(set, folder_.path(), index_);
    } catch (const std::exception&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(code, 0) << "1: the save did not fail";
  EXPECT_EQ(ReadFile(Ini()), former);
}

// --- The engine's export and the exits ----------------------------------------------------------------------

class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = &parts_.Start(); }
  ExitActions Actions() {
    return {.save = [this] { return ExportCameraList(*engine_, parts_.root, parts_.translator); },
            .show_error = [this](const std::string& text) { errors_.push_back(text); }};
  }
  EngineParts parts_;
  SetupEngine* engine_ = nullptr;
  std::vector<std::string> errors_;
};

TEST_F(ExitTest, NothingToSaveClosesWithoutAQuestion) {
  int asked = 0;
  engine_->presentCameras.Insert(Camera("02-00-00-00-00-04", "192.168.1.24", 5, kVideoUnavailable));
  EXPECT_TRUE(FormCloseQuery(*engine_, Actions(), [&] { return ++asked, SaveAnswer::kCancel; }));
  EXPECT_TRUE(SaveExitButtonClick(*engine_, Actions()));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(std::filesystem::exists(parts_.IniPath()));
}

TEST_F(ExitTest, TheQuestionDecides) {
  engine_->presentCameras.Insert(kA);
  EXPECT_FALSE(FormCloseQuery(*engine_, Actions(), [] { return SaveAnswer::kCancel; }));
  EXPECT_TRUE(FormCloseQuery(*engine_, Actions(), [] { return SaveAnswer::kNo; }));
  EXPECT_FALSE(std::filesystem::exists(parts_.IniPath()));
  EXPECT_TRUE(FormCloseQuery(*engine_, Actions(), [] { return SaveAnswer::kYes; }));
  EXPECT_TRUE(engine_->resultsSaved);
  EXPECT_EQ(parts_.view.Statuses().back(), "Ini file created, camera list exported");
  EXPECT_EQ(Setup2(parts_.IniPath()).Get("camera1", "mac"), "02-00-00-00-00-01");
  // Saved: neither exit asks again.
  EXPECT_TRUE(FormCloseQuery(*engine_, Actions(), [] { return ADD_FAILURE(), SaveAnswer::kCancel; }));
}

// A change after the export (an edit, a lock, a camera added by hand) makes the results unsaved again: both
// exits save or ask once more.
TEST_F(ExitTest, AChangeAfterTheSaveIsAskedAboutAgain) {
  for (const CameraInfo& camera : {kA, kC}) engine_->presentCameras.Insert(camera);
  engine_->RebuildCameraList(true);
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"an edited description",
       [&] {
         engine_->ListBox1Click({0});
         TakeDialogValues(*engine_, {.newIp = engine_->selectedCameras.begin()->ip.ToString(), .description = "new"});
         ApplyEditedCamera(*engine_);
       }},
      {"a lock",
       [&] {
         engine_->presentCameras.begin()->state = kInstalledUnlocked;
         engine_->fields.CheckBoxKeepOld = true;
         CheckBoxKeepOldClick(*engine_);
       }},
      {"a camera added by hand",
       [&] {
         engine_->fields.EditRemoteMAC = "02-00-00-00-00-44";
         engine_->fields.EditRemoteIP = "10.0.0.44";
         AddRemoteCamera(*engine_, parts_.translator);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(SaveExitButtonClick(*engine_, Actions()));
    EXPECT_TRUE(FormCloseQuery(*engine_, Actions(), [] { return ADD_FAILURE(), SaveAnswer::kCancel; }));
    change();
    int asked = 0;
    EXPECT_FALSE(FormCloseQuery(*engine_, Actions(), [&] { return ++asked, SaveAnswer::kCancel; }));
    EXPECT_EQ(asked, 1);
  }
  // An edit that changes nothing is no change.
  ASSERT_TRUE(SaveExitButtonClick(*engine_, Actions()));
  engine_->ListBox1Click({0});
  const CameraInfo first = *engine_->selectedCameras.begin();
  TakeDialogValues(*engine_, {.newIp = first.ip.ToString(), .description = first.description});
  ApplyEditedCamera(*engine_);
  EXPECT_TRUE(engine_->resultsSaved);
}

// "Save / Exit" that would lose the client's keys asks in the tool's own box; No keeps the window open and
// the file as it was.
TEST_F(ExitTest, ASaveCalledOffKeepsTheWindow) {
  parts_.WriteIni("[camera1]\r\nmac=02-00-00-00-00-09\r\nip=10.0.0.9\r\nname=Unplugged\r\n");
  engine_->presentCameras.Insert(kA);
  parts_.view.answers = {false};
  EXPECT_FALSE(SaveExitButtonClick(*engine_, Actions()));
  EXPECT_FALSE(engine_->resultsSaved);
  EXPECT_EQ(parts_.view.Matching("ask ").back(),
            "ask Installer: Saving drops the client's settings of these camera sections: camera1 (name)\nAre you "
            "sure?");
  EXPECT_EQ(Setup2(parts_.IniPath()).Get("camera1", "name"), "Unplugged");
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(SaveExitButtonClick(*engine_, Actions()));  // answered yes
  EXPECT_TRUE(engine_->resultsSaved);
  EXPECT_EQ(Setup2(parts_.IniPath()).Get("camera1", "mac"), "02-00-00-00-00-01");
}

TEST_F(ExitTest, AFailedSaveKeepsTheWindowAndTriesAgain) {
  engine_->presentCameras.Insert(kA);
  const auto ini = std::filesystem::path(parts_.IniPath());
  SetReplaceFileFailureForTesting([ini](const std::filesystem::path& path) { return path == ini; });
  EXPECT_FALSE(SaveExitButtonClick(*engine_, Actions()));
  SetReplaceFileFailureForTesting(nullptr);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_FALSE(engine_->resultsSaved);
  EXPECT_FALSE(std::filesystem::exists(ini));
  EXPECT_TRUE(SaveExitButtonClick(*engine_, Actions()));
  EXPECT_TRUE(engine_->resultsSaved);
  EXPECT_TRUE(std::filesystem::exists(ini));
}

TEST_F(ExitTest, WhatTheExportWroteReadsBackAsTheSameCameras) {
  CameraInfo described = kC;
  described.description = "Gate \xC3\xBC";
  for (const CameraInfo& camera : {kA, kB, described}) engine_->presentCameras.Insert(camera);
  ExportCameraList(*engine_, parts_.root, parts_.translator);
  const CameraSet exported = engine_->presentCameras;
  engine_->presentCameras.Clear();
  engine_->ButtonReadIniClick();
  ASSERT_EQ(engine_->presentCameras.Size(), exported.Size());
  for (const CameraInfo& camera : exported) {
    const auto found = std::find_if(engine_->presentCameras.begin(), engine_->presentCameras.end(),
                                    [&](const CameraInfo& c) { return c.mac == camera.mac; });
    ASSERT_NE(found, engine_->presentCameras.end()) << camera.mac.ToString();
    EXPECT_EQ(found->ip, camera.ip);
    EXPECT_EQ(found->model, camera.model);
    EXPECT_EQ(found->version, camera.version);
    EXPECT_EQ(found->description, camera.description);
  }
}

}  // namespace
}  // namespace kd
