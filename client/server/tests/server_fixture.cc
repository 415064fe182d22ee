/*
 * Builds the surroundings of a server under test and lets tests start it, connect to it and read
 * what it reported. The constructor prepares files, certificates, settings and the user store;
 * StartServer hands these to a new server, and Connect uses its port and mode. Clock, login guard
 * and language file have to be set before StartServer, because Services reads them at that moment.
 */
#include "client/server/tests/server_fixture.h"

#include <chrono>
#include <thread>

#include "client/server/tests/test_certificate.h"
#include "client/users/password_text.h"
#include "foundation/event.h"

namespace kd {

// Uses the real steady clock, since the fixture's settable ones stand still. The condition is
// tested before the deadline, so it runs at least once.
bool WaitUntilTrue(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Moving on by one character finds "aa" twice in "aaa".
int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

ServerFixture::ServerFixture() : registry_(temp_ / "registry"), users_(registry_, "SOFTWARE\\ServerTest\\Kaleidan") {
  services_ = std::make_unique<ScopedMailboxServices>(
      MailboxServices{numbering_, mailboxes_, messages_, MailboxTiming{&mailClock_}});
  log_ = std::make_unique<GLog>(temp_ / "client.log");
  SetScryptCostForTesting(1024, 1, 1);
  std::filesystem::create_directories(temp_ / "app" / "web");
  WriteTestCertificates(temp_ / "app" / "cert", kKeyPassword);
  WriteBytes(temp_ / "app" / "Kaleidan.ini", "[camera1]\r\nbrightness=12\r\nip=10.1.2.3\r\n");
  setup_ = std::make_unique<KDSetup>(temp_ / "app" / "Kaleidan.ini", std::set<std::int32_t>{0});
  PutServerSettings(*setup_);
  for (int i = 0; i < 3; ++i) stores_.push_back(std::make_unique<VideoVector>());
}

void ServerFixture::PutServerSettings(KDSetup& setup) {
  setup.PutServer(spHTTP_PORT, "4250", true);
  setup.PutServer(spSSL_PORT, "4253", true);
  setup.PutServer(spSSL_PWD, kKeyPassword, true);
  setup.PutServer(spSSL_ROOT_CERT_FILE, "root.pem", true);
  setup.PutServer(spSSL_CERT_FILE, "cert.pem", true);
  setup.PutServer(spSSL_KEY_FILE, "key.pem", true);
}

// Ends the server while the members it was given pointers to are all still alive.
ServerFixture::~ServerFixture() { server_.reset(); }

ServerLimits ServerFixture::ShortLimits() {
  ServerLimits limits;
  // The pool the tests' counts are written for.
  limits.processors = 32;
  limits.first_line = std::chrono::milliseconds(400);
  limits.auth_read = std::chrono::milliseconds(300);
  limits.write_stall = std::chrono::milliseconds(400);
  // Long, unlike the time-outs above: a stop that overruns it takes the fatal-exit path, which a
  // slow machine should not reach.
  limits.stop_wait = std::chrono::milliseconds(20'000);
  return limits;
}

Server& ServerFixture::StartServer(int mode, ServerLimits limits) {
  server_.reset();
  mode_ = mode;
  server_ = std::make_unique<Server>(mode, Services(limits));
  // Port 0 lets the system pick a free port, so the port numbers in the settings are not used
  // here.
  server_->ListenOnForTesting("127.0.0.1", 0);
  server_->SetActive(true);
  return *server_;
}

ServerServices ServerFixture::Services(ServerLimits limits) {
  ServerServices services;
  services.log = log_.get();
  services.setup = setup_.get();
  services.statistic = &statistic_;
  services.users = &users_;
  services.messages = &messages_;
  services.videoVector = &stores_;
  services.zoom = &zoomStore_;
  services.codedLive = codedLive_;
  services.app_folder = temp_ / "app";
  services.language_file = languageFile_;
  services.clock = serverClock_;
  services.limits = limits;
  // Without loginGuard_ each call makes its own guard, so two servers share one count of password
  // checks only if a test sets it first.
  services.loginGuard = loginGuard_ ? loginGuard_ : std::make_shared<LoginGuard>(*serverClock_, kAmpleBudget);
  return services;
}

void ServerFixture::AddUser(const std::string& name, const std::string& password, int level) {
  users_.SaveUser(AuthInfo(name, password, level), false);
}

SSL_CTX* ServerFixture::ClientTls() {
  if (!clientTls_) clientTls_ = MakeClientTls(CertFolder() + "/root.pem");
  return clientTls_.get();
}

std::unique_ptr<TestClient> ServerFixture::Connect(const char* local_address) {
  TestClient::Options options;
  options.local_address = local_address;
  if (mode_ == 1) options.tls = ClientTls();
  auto client = std::make_unique<TestClient>(Port(), options);
  if (mode_ == 1) {
    // A failed handshake is recorded, but the client is still returned.
    EXPECT_TRUE(client->Handshake());
  }
  return client;
}

// Empties the message list, so a second call returns only newer prints, while events_ grows across
// calls.
std::vector<std::string> ServerFixture::TakePrints() {
  std::vector<std::string> prints;
  while (!messages_.Empty()) {
    Event event = messages_.Receive();
    if (event.GetName() == "print") {
      prints.push_back(event.Get("message"));
    } else {
      events_.push_back(event.GetName());
    }
  }
  return prints;
}

std::string ServerFixture::LogText() { return ReadBytes(temp_ / "client.log"); }

}  // namespace kd
