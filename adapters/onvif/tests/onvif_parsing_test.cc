// The ONVIF client's readers without a network: the XML bounds, the probe reply, the address rewrite, the
// login's digest and the choice of the stream and the sub-stream.
#include <gtest/gtest.h>

#include <string>

#include "adapters/onvif/onvif_error.h"
#include "adapters/onvif/soap_answers.h"
#include "adapters/onvif/ws_discovery.h"
#include "adapters/onvif/ws_security.h"
#include "adapters/onvif/xml_document.h"

namespace kd::onvif {
namespace {

// The id that the probe is taken to have carried; a reply is accepted only when its RelatesTo has
// this same text.
const std::string kProbeId = "urn:uuid:6b1f0e4c-0c2a-4a53-9d7e-2f7c1d3a9b10";

// A reply with one ProbeMatch. Both arguments go in unescaped, so they must already be valid XML
// text. The name in the scopes is percent-encoded, to show that it comes out decoded.
std::string ProbeMatch(const std::string& relates, const std::string& xaddrs) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><s:Header><a:RelatesTo>" +
         relates +
         "</a:RelatesTo></s:Header><s:Body><d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:7"
         "</a:Address></a:EndpointReference><d:Scopes>onvif://www.onvif.org/name/Front%20Door "
         "onvif://www.onvif.org/hardware/X1</d:Scopes><d:XAddrs>" +
         xaddrs + "</d:XAddrs></d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
}

TEST(OnvifXmlTest, RefusesDtdsBombsDepthAndSizeBeforeReading) {
  struct Refused {
    std::string text;
    OnvifFailure failure;
  };
  // One a and kMaxXmlDepth + 1 nested b make kMaxXmlDepth + 2 levels, two past what the `fits`
  // text below uses.
  std::string deep = "<a>";
  for (int i = 0; i < kMaxXmlDepth + 1; ++i) deep += "<b>";
  for (int i = 0; i < kMaxXmlDepth + 1; ++i) deep += "</b>";
  deep += "</a>";
  // The two DTD cases must fail although they are otherwise well formed. The last case is 7 bytes
  // past kMaxXmlBytes, the length of its two tags, and is the only one to expect kTooLarge.
  const Refused cases[] = {
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", OnvifFailure::kBadAnswer},
      {"<?xml version=\"1.0\"?><!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", OnvifFailure::kBadAnswer},
      {"<a><b></a>", OnvifFailure::kBadAnswer},
      {"", OnvifFailure::kBadAnswer},
      {deep, OnvifFailure::kBadAnswer},
      {"<a>" + std::string(kMaxXmlBytes, ' ') + "</a>", OnvifFailure::kTooLarge},
  };
  for (const Refused& refused : cases) {
    // Cut to 80 bytes, since the last case would otherwise put its whole padding into the test's
    // output.
    SCOPED_TRACE(refused.text.substr(0, 80));
    try {
      XmlDocument doc(refused.text);
      // ADD_FAILURE does not leave the test, so the cases after a wrongly accepted text still run.
      ADD_FAILURE() << "taken";
    } catch (const OnvifError& error) {
      EXPECT_EQ(error.What(), refused.failure) << error.what();
    }
  }
  // Just inside the depth bound, read.
  std::string fits = "<a>";
  // One level for a and kMaxXmlDepth - 1 for b make exactly kMaxXmlDepth levels.
  for (int i = 0; i < kMaxXmlDepth - 1; ++i) fits += "<b>";
  fits += "x";
  for (int i = 0; i < kMaxXmlDepth - 1; ++i) fits += "</b>";
  fits += "</a>";
  // What counts is that the constructor does not throw. The text is empty because the x stands in
  // the innermost b, while the outer ones hold only elements.
  EXPECT_EQ(TextOf(XmlDocument(fits).Root(), "b"), "");
}

TEST(OnvifDiscoveryTest, ProbeReplyIsKeptOnlyForThisProbeWithAnAddress) {
  // The doubled and the trailing blank must give no empty addresses, and the ftp address is
  // dropped, which leaves one.
  const auto reply =
      ParseProbeReply(ProbeMatch(kProbeId, "http://10.77.0.11/onvif/device_service  ftp://x "), kProbeId);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->xaddrs, (std::vector<std::string>{"http://10.77.0.11/onvif/device_service"}));
  EXPECT_EQ(reply->endpoint, "urn:uuid:7");
  EXPECT_EQ(ScopeValue(reply->scopes, "name"), "Front Door");
  EXPECT_EQ(ScopeValue(reply->scopes, "hardware"), "X1");

  // Each refusal overwrites the same string, so it is compared right after the call it belongs to.
  std::string why;
  EXPECT_FALSE(ParseProbeReply(ProbeMatch("urn:uuid:other", "http://10.77.0.11/x"), kProbeId, &why));
  EXPECT_EQ(why, "not an answer to this probe");
  EXPECT_FALSE(ParseProbeReply(ProbeMatch(kProbeId, "ftp://10.77.0.11/x"), kProbeId, &why));
  EXPECT_EQ(why, "no device service address");
  // One byte past the bound; only the refusal is checked here, not its reason.
  EXPECT_FALSE(ParseProbeReply(std::string(kMaxDiscoveryReply + 1, ' '), kProbeId, &why));
  EXPECT_FALSE(ParseProbeReply("<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>", kProbeId, &why));

  // A fresh id each time, and the probe names it.
  const std::string id = NewMessageId();
  EXPECT_NE(id, NewMessageId());
  // 9 characters of "urn:uuid:", 32 hex digits and 4 hyphens make 45.
  EXPECT_EQ(id.size(), 45u);
  EXPECT_NE(BuildProbe(id).find("<a:MessageID>" + id + "</a:MessageID>"), std::string::npos);
}

TEST(OnvifDiscoveryTest, AddressesOfNoneOrOfAnotherNetworkBecomeTheSenders) {
  // The sender lies inside the network, so an address can be kept for being in the network without
  // being the sender's own.
  const Ipv4Range network = *Ipv4Range::Parse("10.77.0.0/24");
  const std::uint32_t sender = *ParseIpv4("10.77.0.11");
  struct Rewrite {
    const char* xaddr;
    const char* expected;
  };
  const Rewrite cases[] = {
      {"http://10.77.0.11:8080/onvif/device_service", "http://10.77.0.11:8080/onvif/device_service"},
      {"http://10.77.0.12/onvif/device_service", "http://10.77.0.12/onvif/device_service"},  // its network
      {"http://0.0.0.0:8080/onvif/device_service", "http://10.77.0.11:8080/onvif/device_service"},
      {"http://192.168.1.5/onvif/device_service", "http://10.77.0.11/onvif/device_service"},
      {"http://127.0.0.1:80/x", "http://10.77.0.11:80/x"},
      {"http://camera.local/x", "http://10.77.0.11/x"},
      {"http://10.77.0.11", "http://10.77.0.11/"},
      {"http://user@10.77.0.11/x", ""},
      {"not an address", ""},
  };
  for (const Rewrite& rewrite : cases)
    EXPECT_EQ(RewriteXAddr(rewrite.xaddr, sender, network), rewrite.expected) << rewrite.xaddr;
}

TEST(OnvifDiscoveryTest, RangesParseAndBound) {
  EXPECT_EQ(Ipv4Range::Parse("10.1.2.3")->Size(), 1u);
  EXPECT_EQ(Ipv4Range::Parse("10.1.2.3/24")->first, *ParseIpv4("10.1.2.0"));
  EXPECT_EQ(Ipv4Range::Parse("10.1.2.3/22")->Size(), 1024u);
  // 2^32 addresses do not fit in 32 bits, so Size must count in 64.
  EXPECT_EQ(Ipv4Range::Parse("0.0.0.0/0")->Size(), std::uint64_t{1} << 32);
  for (const char* bad : {"10.1.2", "10.1.2.3/33", "10.1.2.3/", "10.1.2.3/x", "", "10.1.2.256", "10.1.2.3/-1"})
    EXPECT_FALSE(Ipv4Range::Parse(bad).has_value()) << bad;
  DiscoveryOptions options;
  options.multicast = false;
  options.listen = std::chrono::milliseconds(10);
  // A /21 holds 2,048 addresses, twice what one unicast range may have. The range check comes
  // before the first socket is opened, so this test sends nothing.
  options.unicast = {*Ipv4Range::Parse("127.0.0.0/21")};
  EXPECT_THROW(Discover(options), OnvifError);
}

TEST(OnvifSecurityTest, DigestIsSha1OfNonceCreatedAndPassword) {
  // As `openssl sha1 -binary | base64` computes it for the same bytes.
  EXPECT_EQ(PasswordDigest("abcdefghijklmnop", "2026-12-17T15:00:00Z", "s3cret"), "+OIOxIh7K/BoFmz4r2xKktYqu1Z=");
  // The bytes include one above 0x7F, so a sign mistake in the encoder or the decoder would show.
  // The x after \xFF is no hex digit and ends the escape.
  EXPECT_EQ(Base64Decoded(Base64("\x01\x02\xFFxyz")), "\x01\x02\xFFxyz");
  EXPECT_EQ(Iso8601(std::chrono::system_clock::from_time_t(0)), "1970-01-01T00:00:00Z");
  // The user and the password hold markup characters, which must arrive escaped or the envelope
  // would no longer be the XML that was meant.
  const std::string text = UsernameTokenHeader("ad<m>", "p&w", PasswordForm::kText, std::chrono::system_clock::now());
  EXPECT_NE(text.find("<wsse:Username>ad&lt;m&gt;</wsse:Username>"), std::string::npos);
  EXPECT_NE(text.find("#PasswordText\">p&amp;w</wsse:Password>"), std::string::npos);
  const std::string digest =
      UsernameTokenHeader("admin", "p&w", PasswordForm::kDigest, std::chrono::system_clock::now());
  // Looks for the password as the text form writes it, escaped; the digest form must not carry it.
  EXPECT_EQ(digest.find("p&amp;w"), std::string::npos);
  EXPECT_NE(digest.find("#PasswordDigest\">"), std::string::npos);
}

TEST(OnvifAnswersTest, ProfilesChooseTheLargestStreamAndTheSmallestSubStream) {
  // The trt and tt prefixes are bound to made-up namespaces, so the readers have to find the
  // elements by local name. The JPEG profile has the largest picture on purpose: its encoding must
  // keep it from being chosen.
  const std::string answer =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:trt=\"m\" xmlns:tt=\"t\"><s:Body>"
      "<trt:GetProfilesResponse>"
      "<trt:Profiles token=\"jpeg\"><tt:VideoEncoderConfiguration><tt:Encoding>JPEG</tt:Encoding><tt:Resolution>"
      "<tt:Width>3840</tt:Width><tt:Height>2160</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></"
      "trt:Profiles>"
      "<trt:Profiles token=\"mid\"><tt:VideoEncoderConfiguration><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
      "<tt:Width>1280</tt:Width><tt:Height>720</tt:Height></tt:Resolution><tt:RateControl><tt:FrameRateLimit>25"
      "</tt:FrameRateLimit></tt:RateControl></tt:VideoEncoderConfiguration></trt:Profiles>"
      "<trt:Profiles token=\"big\"><tt:VideoEncoderConfiguration><tt:Encoding>H265</tt:Encoding><tt:Resolution>"
      "<tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></"
      "trt:Profiles>"
      "<trt:Profiles token=\"small\"><tt:VideoEncoderConfiguration><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
      "<tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration></trt:Profiles>"
      "<trt:Profiles token=\"audio\"><tt:Name>audio only</tt:Name></trt:Profiles>"
      "</trt:GetProfilesResponse></s:Body></s:Envelope>";
  const auto profiles = ReadProfiles(XmlDocument(answer));
  // Five profiles go in and the audio one drops out for want of a video encoder. The order stays,
  // so index 1 is "mid" and index 2 is "big".
  ASSERT_EQ(profiles.size(), 4u);
  EXPECT_EQ(profiles[1].fps, 25);
  const ChosenProfiles chosen = ChooseProfiles(profiles);
  // Both must be set before the lines below dereference them.
  ASSERT_TRUE(chosen.main && chosen.sub);
  EXPECT_EQ(profiles[*chosen.main].token, "big");
  EXPECT_EQ(profiles[*chosen.sub].token, "small");
  // JPEG alone: no stream to record.
  EXPECT_FALSE(ChooseProfiles({profiles[0]}).main.has_value());
  // One profile: a stream without a sub-stream.
  const ChosenProfiles one = ChooseProfiles({profiles[2]});
  EXPECT_TRUE(one.main.has_value());
  EXPECT_FALSE(one.sub.has_value());
}

TEST(OnvifAnswersTest, FaultsClockAndMediaAddress) {
  const auto fault = ReadSoapFault(XmlDocument(
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><s:Fault><s:Code><s:Value>s:Sender"
      "</s:Value><s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode></s:Code><s:Reason><s:Text>no</s:Text>"
      "</s:Reason></s:Fault></s:Body></s:Envelope>"));
  ASSERT_TRUE(fault.has_value());
  EXPECT_TRUE(fault->not_authorized);
  EXPECT_EQ(fault->subcode, "ter:NotAuthorized");
  // A fault without a Subcode and without any of the refusal phrases is still a fault, but not a
  // refused login.
  const auto other = ReadSoapFault(XmlDocument(
      "<s:Envelope xmlns:s=\"x\"><s:Body><s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code><s:Reason><s:Text>"
      "busy</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->not_authorized);
  EXPECT_EQ(other->reason, "busy");

  // Time stands before Date here: the fields are found by name, not by position.
  const auto when = ReadSystemDateAndTime(XmlDocument(
      "<e><UTCDateTime><Time><Hour>1</Hour><Minute>2</Minute><Second>3</Second></Time><Date><Year>1970</Year>"
      "<Month>1</Month><Day>2</Day></Date></UTCDateTime></e>"));
  ASSERT_TRUE(when.has_value());
  // One day, one hour, two minutes and three seconds after the epoch: 90123.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*when), 86400 + 3600 + 120 + 3);
  // Hour 25 must be refused, not carried over into the next day as timegm would do.
  EXPECT_FALSE(ReadSystemDateAndTime(XmlDocument(
      "<e><UTCDateTime><Time><Hour>25</Hour><Minute>2</Minute><Second>3</Second></Time><Date><Year>1970</Year>"
      "<Month>1</Month><Day>2</Day></Date></UTCDateTime></e>")));

  // Without a Capabilities element the address comes from the service whose namespace is the media
  // one.
  EXPECT_EQ(ReadMediaAddress(XmlDocument("<e><GetServicesResponse><Service><Namespace>http://www.onvif.org/ver10/"
                                         "media/wsdl</Namespace><XAddr>http://a/m</XAddr></Service>"
                                         "</GetServicesResponse></e>")),
            "http://a/m");
  EXPECT_EQ(
      ReadMediaAddress(XmlDocument("<e><Capabilities><Media><XAddr>http://b/m</XAddr></Media></Capabilities></e>")),
      "http://b/m");
}

}  // namespace
}  // namespace kd::onvif
