#include "settings/standard_camera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/kd_setup.h"
#include "settings/tests/settings_test_root.h"

namespace kd {
namespace {

TEST(StandardCameraTest, ParsesAddressesAsManualsWriteThem) {
  struct Case {
    const char* url;
    const char* printable;
    const char* user;
    const char* password;
  };
  const std::vector<Case> cases = {
      {"rtsp://192.168.1.20/main", "rtsp://192.168.1.20:554/main", "", ""},
      {"RTSP://cam.local:8554/Streaming/Channels/101?transport=tcp",
       "rtsp://cam.local:8554/Streaming/Channels/101?transport=tcp", "", ""},
      {"rtsp://admin:s3cret@10.0.0.5:554/h264", "rtsp://10.0.0.5:554/h264", "admin", "s3cret"},
      {"rtsp://admin:p@ss:w0rd@10.0.0.5/", "rtsp://10.0.0.5:554/", "admin", "p@ss:w0rd"},
      {"rtsp://us%20er:pa%3Ass@[fe80::1%25eth0]:10554/a", "rtsp://[fe80::1%25eth0]:10554/a", "us er", "pa:ss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::string why;
    const auto address = ParseRtspAddress(c.url, &why);
    ASSERT_TRUE(address) << why;
    EXPECT_EQ(address->Printable(), c.printable);
    EXPECT_EQ(address->user, c.user);
    EXPECT_EQ(address->password, c.password);
  }
}

TEST(StandardCameraTest, RefusesWhatIsNoRtspAddress) {
  for (const char* url : {"http://cam/main", "cam/main", "rtsp://", "rtsp://:554/x", "rtsp://cam:0/",
                          "rtsp://cam:65536/", "rtsp://cam:12a/", "rtsp://cam/a b", "rtsp://cam/a\nb",
                          "rtsp://u:%zz@cam/", "rtsp://[::1/x", "rtsp://ca;m/", "rtsp://camx"}) {
    SCOPED_TRACE(url);
    std::string why;
    const bool last = std::string(url) == "rtsp://camx";
    EXPECT_EQ(ParseRtspAddress(url, &why).has_value(), last);
    if (!last) {
      EXPECT_FALSE(why.empty());
    }
  }
  EXPECT_FALSE(ParseRtspAddress("rtsp://cam/" + std::string(kMaxAddressBytes, 'a')));
  EXPECT_EQ(PrintableAddress("ftp://user:pw@host/"), "(not an rtsp:// address)");
  // RTSP over TLS is refused where it is entered, with why, not stored to fail at every connection.
  std::string why;
  EXPECT_FALSE(ParseRtspAddress("RTSPS://cam/main", &why));
  EXPECT_NE(why.find("rtsps://"), std::string::npos) << why;
}

TEST(StandardCameraTest, SourceKeysWinAndThePasswordIsNeverPrinted) {
  std::string why;
  const auto source = MakeStandardSource("rtsp://inurl:urlpw@cam/main", "rtsp://cam/sub", "", "k:y@/pw", "udp", &why);
  ASSERT_TRUE(source) << why;
  EXPECT_TRUE(source->udp);
  EXPECT_EQ(source->user, "inurl");
  EXPECT_EQ(source->password, "k:y@/pw");
  EXPECT_EQ(source->MainToOpen(), "rtsp://inurl:k%3Ay%40%2Fpw@cam:554/main");
  EXPECT_EQ(source->SubToOpen(), "rtsp://inurl:k%3Ay%40%2Fpw@cam:554/sub");
  // What is opened parses back to the same credentials.
  const auto reopened = ParseRtspAddress(source->MainToOpen());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->password, "k:y@/pw");
  EXPECT_EQ(source->main.Printable().find("pw"), std::string::npos);

  EXPECT_FALSE(MakeStandardSource("", "", "u", "p", "", &why));
  EXPECT_TRUE(why.empty()) << "no url is a maker's camera, not a fault";
  EXPECT_FALSE(MakeStandardSource("rtsp://cam/", "", "", "", "sctp", &why));
  EXPECT_EQ(why, "transport: neither tcp nor udp");
  EXPECT_FALSE(MakeStandardSource("rtsp://cam/", "http://cam/sub", "", "", "", &why));
  EXPECT_EQ(why, "substream_url: not an rtsp:// address");
}

TEST(StandardCameraTest, AnAddressKeyShowsWithoutItsCredentials) {
  const struct {
    const char* key;
    bool address;
  } keys[] = {{"url", true}, {"URL", true},   {"substream_url", true}, {"Substream_Url", true},
              {"ip", false}, {"urls", false}, {"ur", false},           {"substream", false}};
  for (const auto& k : keys) EXPECT_EQ(IsStreamAddressKey(k.key), k.address) << k.key;
  const struct {
    const char* value;
    const char* shown;
  } values[] = {
      {"rtsp://admin:s3cret@10.0.0.5/Streaming/101", "rtsp://10.0.0.5:554/Streaming/101"},
      {"rtsp://admin@10.0.0.5:8554/main", "rtsp://10.0.0.5:8554/main"},
      {"rtsps://a:b@[fe80::1]/x", "(not an rtsp:// address)"},
      {"rtsp://10.0.0.5/main", "rtsp://10.0.0.5/main"},  // nothing to hide: as written
      {"http://u:pw@cam/x", "(not an rtsp:// address)"},
      {"rtsp://u:pw@", "(not an rtsp:// address)"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const auto& v : values) EXPECT_EQ(ShownStreamAddress(v.value), v.shown) << v.value;
}

}  // namespace
// The settings keep no key of an empty value: a maker's camera has no url, a standard camera often no user,
// password or second stream; each reads as empty.
TEST(StandardCameraTest, ACameraSectionWithoutTheOptionalKeysGivesItsSource) {
  testing::SettingsTestRoot root;
  root.WriteIni("[common]\r\ncameras=2\r\n[camera1]\r\ndisk=D\r\n[camera2]\r\nurl=rtsp://10.0.0.5/live\r\n");
  const std::unique_ptr<KDSetup> setup = root.Build();
  std::string why;
  EXPECT_FALSE(setup->StandardSourceOf(1, &why).has_value());
  EXPECT_EQ(why, "");
  const std::optional<StandardSource> source = setup->StandardSourceOf(2, &why);
  ASSERT_TRUE(source.has_value()) << why;
  EXPECT_EQ(source->main.Printable(), "rtsp://10.0.0.5:554/live");
  EXPECT_FALSE(source->sub.has_value());
  EXPECT_FALSE(source->udp);
}

}  // namespace kd
