// Standard cameras found over ONVIF in a network of the test's own: the PC at 10.77.0.1 on one end of a veth
// pair, two cameras of its network and one of another at the other end; multicast and unicast discovery, the
// SOAP calls with the right and a wrong password, and each fault the emulator makes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "adapters/onvif/onvif_client.h"
#include "adapters/onvif/onvif_error.h"
#include "adapters/onvif/ws_discovery.h"
#include "camsim/camera_emulator.h"
#include "camsim/standard_camera.h"
#include "foundation/sanitizers.h"
#include "platform/netif/tests/network_namespace.h"

#if KD_ADDRESS_SANITIZER
// libx265 keeps buffers of every encoder it opened until the process ends: its own, not this tree's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kd::camsim {
namespace {

using onvif::OnvifFailure;

// Long enough for a loaded machine; only the silent camera's calls run into their bound, kept short.
constexpr auto kListen = std::chrono::milliseconds(2500);
constexpr auto kCallBound = std::chrono::milliseconds(15000);
constexpr auto kSilentCallBound = std::chrono::milliseconds(1000);

struct OnvifSite {
  CameraEmulator emulator;
  StandardCamera* first = nullptr;
  StandardCamera* second = nullptr;
  StandardCamera* foreign = nullptr;

  OnvifSite() : emulator(Options()) {
    first = &emulator.AddStandardCamera(Camera("10.77.0.11", media::Codec::kH264));
    second = &emulator.AddStandardCamera(Camera("10.77.0.12", media::Codec::kH265));
    foreign = &emulator.AddStandardCamera(Camera("10.88.0.13", media::Codec::kH264));
  }
  static CameraEmulator::Options Options() {
    CameraEmulator::Options options;
    options.port_offset = 0;  // the namespace is the test's: the standard ports
    options.render_threads = 2;
    return options;
  }
  static StandardCameraConfig Camera(const std::string& address, media::Codec codec) {
    StandardCameraConfig config;
    config.address = address;
    config.port = 0;
    config.codec = codec;
    config.width = 320;
    config.height = 240;
    config.sub_width = 160;
    config.sub_height = 120;
    config.fps = 5;
    config.key_interval = 5;
    config.loop_seconds = 1;
    config.user = "admin";
    config.password = "s3cret&<x>";
    return config;
  }
  void Fault(StandardCamera& camera, std::string_view name, std::string_view value = {}) {
    FaultPlan faults;
    ASSERT_TRUE(faults.Set(name, value)) << name;
    camera.SetFaults(faults);
  }
};

// Both ends live in this one namespace: the cameras' link takes datagrams from the PC's own address (the
// probe the veth pair carries across), which the kernel otherwise drops as coming from itself.
bool AcceptLocalOnCameraLink() {
  for (const char* path : {"/proc/sys/net/ipv4/conf/cam0/accept_local", "/proc/sys/net/ipv4/conf/cam0/rp_filter",
                           "/proc/sys/net/ipv4/conf/all/rp_filter"}) {
    std::FILE* file = std::fopen(path, "w");
    if (file == nullptr) return false;
    const bool written = std::fputs(std::string_view(path).ends_with("accept_local") ? "1" : "0", file) >= 0;
    if (std::fclose(file) != 0 || !written) return false;
  }
  return true;
}

bool SetUpOnvifNetwork() {
  return testing::SetLinkUp("lo") && testing::AddVethPair("pc0", "cam0") &&
         testing::AddAddress("pc0", "10.77.0.1/24", "10.77.0.255") &&
         testing::AddAddress("cam0", "10.77.0.11/24", "10.77.0.255") &&
         testing::AddAddress("cam0", "10.77.0.12/24", "10.77.0.255") &&
         testing::AddAddress("cam0", "10.88.0.13/24", "10.88.0.255") && testing::SetLinkUp("pc0") &&
         testing::SetLinkUp("cam0") && AcceptLocalOnCameraLink();
}

std::vector<std::string> Senders(const onvif::DiscoveryResult& result) {
  std::vector<std::string> senders;
  for (const auto& device : result.devices) senders.push_back(device.sender);
  std::sort(senders.begin(), senders.end());
  return senders;
}

const onvif::FoundDevice* DeviceFrom(const onvif::DiscoveryResult& result, const std::string& sender) {
  for (const auto& device : result.devices)
    if (device.sender == sender) return &device;
  return nullptr;
}

onvif::DiscoveryOptions OnPcLink() {
  onvif::DiscoveryOptions options;
  options.listen = kListen;
  options.interfaces = {"pc0"};
  return options;
}

TEST(OnvifNamespaceTest, MulticastFindsItsNetworkAndUnicastTheGivenRange) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to configure a network namespace";
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(SetUpOnvifNetwork());
    OnvifSite site;
    ASSERT_TRUE(site.first->Discovers());

    // Multicast: both cameras of the PC's network; the other network's reply is dropped and counted.
    onvif::DiscoveryResult multicast = onvif::Discover(OnPcLink());
    EXPECT_EQ(multicast.interfaces, 1);
    EXPECT_EQ(Senders(multicast), (std::vector<std::string>{"10.77.0.11", "10.77.0.12"}));
    EXPECT_GE(multicast.foreign, 1);
    const onvif::FoundDevice* first = DeviceFrom(multicast, "10.77.0.11");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->xaddr, site.first->OnvifAddress());
    EXPECT_EQ(first->hardware, "SC-H264");

    // Unicast to a range, without multicast: the cameras there, the foreign network's once it is given.
    onvif::DiscoveryOptions unicast;
    unicast.listen = kListen;
    unicast.multicast = false;
    unicast.unicast = {*onvif::Ipv4Range::Parse("10.77.0.0/24")};
    EXPECT_EQ(Senders(onvif::Discover(unicast)), (std::vector<std::string>{"10.77.0.11", "10.77.0.12"}));
    unicast.unicast = {*onvif::Ipv4Range::Parse("10.88.0.13")};
    EXPECT_EQ(Senders(onvif::Discover(unicast)), (std::vector<std::string>{"10.88.0.13"}));

    // A range past a /22 is refused before anything is sent.
    unicast.unicast = {*onvif::Ipv4Range::Parse("10.0.0.0/21")};
    EXPECT_THROW(onvif::Discover(unicast), onvif::OnvifError);
  });
}

TEST(OnvifNamespaceTest, DetailsAndStreamsWithTheRightPasswordAndAWrongOneSaidAsSuch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to configure a network namespace";
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(SetUpOnvifNetwork());
    OnvifSite site;
    onvif::OnvifClient client(site.second->OnvifAddress(), "admin", "s3cret&<x>", kCallBound);
    const onvif::CameraDetails details = client.ReadCamera();
    EXPECT_EQ(details.info.manufacturer, "Camsim");
    EXPECT_EQ(details.info.model, "SC-H265");
    EXPECT_FALSE(details.info.firmware.empty());
    EXPECT_FALSE(details.info.serial.empty());
    EXPECT_EQ(details.login, "digest");
    ASSERT_EQ(details.profiles.size(), 2u);
    ASSERT_TRUE(details.main.has_value());
    ASSERT_TRUE(details.sub.has_value());
    EXPECT_EQ(details.main->encoding, "H265");
    EXPECT_EQ(details.main->width, 320);
    EXPECT_EQ(details.sub->height, 120);
    // Without credentials: what the settings keep, the user and password beside them.
    EXPECT_EQ(details.main->uri, "rtsp://10.77.0.12:" + std::to_string(site.second->Port()) + "/main");
    EXPECT_EQ(details.sub->uri, "rtsp://10.77.0.12:" + std::to_string(site.second->Port()) + "/sub");

    for (const char* password : {"wrong", ""}) {
      onvif::OnvifClient wrong(site.second->OnvifAddress(), "admin", password, kCallBound);
      try {
        wrong.ReadCamera();
        ADD_FAILURE() << "a wrong password was taken";
      } catch (const onvif::OnvifError& error) {
        EXPECT_EQ(error.What(), OnvifFailure::kUnauthorized) << error.what();
        EXPECT_NE(std::string(error.what()).find("password"), std::string::npos);
      }
    }
  });
}

struct OnvifFaultCase {
  const char* fault;
  const char* value;
  bool found;                           // by multicast discovery
  std::optional<OnvifFailure> failure;  // of ReadCamera; none: it reads
  const char* login;                    // how it logged in, when it reads
};

TEST(OnvifNamespaceTest, EachFaultGivesItsBoundedResultAndTheOtherCameraIsStillRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to configure a network namespace";
  KD_IN_NETWORK_NAMESPACE({
    ASSERT_TRUE(SetUpOnvifNetwork());
    OnvifSite site;
    const OnvifFaultCase cases[] = {
        {"onvif-silent", "", false, OnvifFailure::kTimeout, ""},
        // Three hours ahead: only a digest made on the camera's clock is taken (else the text password is).
        {"onvif-clock-off", "10800", true, std::nullopt, "digest"},
        {"onvif-text-only", "", true, std::nullopt, "text"},
        {"onvif-http-digest", "", true, std::nullopt, "http-digest"},
        {"onvif-huge", "3000000", true, OnvifFailure::kTooLarge, ""},
        {"onvif-bomb", "", true, OnvifFailure::kBadAnswer, ""},
        {"onvif-xaddr-zero", "", true, std::nullopt, "digest"},
    };
    for (const OnvifFaultCase& fault : cases) {
      SCOPED_TRACE(fault.fault);
      site.Fault(*site.first, fault.fault, fault.value);
      const onvif::DiscoveryResult result = onvif::Discover(OnPcLink());
      const onvif::FoundDevice* first = DeviceFrom(result, "10.77.0.11");
      EXPECT_EQ(first != nullptr, fault.found);
      // 0.0.0.0 in the reply becomes the sender's address.
      if (first != nullptr) {
        EXPECT_EQ(first->xaddr, site.first->OnvifAddress());
      }
      EXPECT_NE(DeviceFrom(result, "10.77.0.12"), nullptr);

      const bool silent = fault.failure == OnvifFailure::kTimeout;
      onvif::OnvifClient client(site.first->OnvifAddress(), "admin", "s3cret&<x>",
                                silent ? kSilentCallBound : kCallBound);
      try {
        const onvif::CameraDetails details = client.ReadCamera();
        EXPECT_FALSE(fault.failure.has_value()) << "read, not refused";
        EXPECT_EQ(details.login, fault.login);
        ASSERT_TRUE(details.main.has_value());
        EXPECT_EQ(details.main->uri, "rtsp://10.77.0.11:" + std::to_string(site.first->Port()) + "/main");
        if (std::string_view(fault.fault) == "onvif-clock-off") {
          EXPECT_GT(details.clock_offset, std::chrono::hours(2));
          EXPECT_LT(details.clock_offset, std::chrono::hours(4));
        }
      } catch (const onvif::OnvifError& error) {
        ASSERT_TRUE(fault.failure.has_value()) << error.what();
        EXPECT_EQ(error.What(), *fault.failure) << error.what();
      }
      // A wrong password is still said as such under the login faults.
      if (!fault.failure) {
        onvif::OnvifClient wrong(site.first->OnvifAddress(), "admin", "wrong", kCallBound);
        try {
          wrong.ReadCamera();
          ADD_FAILURE() << "a wrong password was taken";
        } catch (const onvif::OnvifError& error) {
          EXPECT_EQ(error.What(), OnvifFailure::kUnauthorized) << error.what();
        }
      }
      // The tool goes on: the other camera reads.
      onvif::OnvifClient other(site.second->OnvifAddress(), "admin", "s3cret&<x>", kCallBound);
      EXPECT_NO_THROW(EXPECT_TRUE(other.ReadCamera().main.has_value()));
      site.first->SetFaults({});
    }
  });
}

}  // namespace
}  // namespace kd::camsim
