#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/coded_live.h"
#include "client/core/kd_statistic.h"
#include "client/core/snd_message.h"
#include "client/server/server.h"
#include "client/server/tests/test_client.h"
#include "client/users/kd_users.h"
#include "client/users/login_guard.h"
#include "foundation/glog.h"
#include "foundation/mailbox_services.h"
#include "foundation/unique_number.h"
#include "platform/registry/registry_store.h"
#include "settings/kd_setup.h"
#include "testing/temp_folder.h"

namespace kd {

// Whether `done` comes to hold within 60 s, looked at every 5 ms.
bool WaitUntilTrue(const std::function<bool()>& done);
// How often `part` occurs in `text`, overlapping ones counted.
int Count(const std::string& text, const std::string& part);

// A temporary application folder with "web" and "cert", Kaleidan.ini, a registry file with the user
// store, the message list and mailbox services, and servers listening on 127.0.0.1 at a free port.
class ServerFixture : public ::testing::Test {
 public:
  static constexpr const char* kKeyPassword = "k3y-pass";
  // Password checks a second that the tests of other bounds never reach: their clock stands still.
  static constexpr LoginGuard::Budget kAmpleBudget = LoginGuard::Budget::UnreachedForTesting();

  ServerFixture();
  ~ServerFixture() override;

  // Limits shortened so that the time-outs tests wait for pass quickly.
  static ServerLimits ShortLimits();
  Server& StartServer(int mode, ServerLimits limits = ShortLimits());
  // What StartServer hands a server, for a test that makes further servers itself.
  ServerServices Services(ServerLimits limits = ShortLimits());
  // Ports, TLS file names and the key's password of the servers into the settings.
  void PutServerSettings(KDSetup& setup);
  void AddUser(const std::string& name, const std::string& password, int level);
  std::uint16_t Port() const { return server_->GetPort(); }
  // A connected client of the running server; a TLS one has done its handshake.
  std::unique_ptr<TestClient> Connect(const char* local_address = "127.0.0.1");
  // Every print line of the message list so far, and the other events by name.
  std::vector<std::string> TakePrints();
  std::string LogText();
  std::string CertFolder() const { return (temp_ / "app" / "cert").string(); }
  SSL_CTX* ClientTls();

  TempFolder temp_;
  SettableClock clock_;           // the processors' lastActivity and password guessing
  Clock* serverClock_ = &clock_;  // what StartServer hands the servers (benchmarks take the real one)
  SettableClock mailClock_;       // the mailbox services' clock: the 32 s of a send-and-wait
  UniqueNumber numbering_{1};
  MailboxRegistry mailboxes_;
  SndMessage messages_;
  std::unique_ptr<ScopedMailboxServices> services_;
  std::unique_ptr<GLog> log_;
  RegistryStore registry_;
  KDUsers users_;
  std::unique_ptr<KDSetup> setup_;
  KDStatistic statistic_{4};
  LatestFrameStores stores_;  // full, half, quarter
  ZoomVector zoomStore_;
  // Standard cameras' frames as sent, which the servers' live viewers decode.
  std::shared_ptr<CodedLiveFeeds> codedLive_ = std::make_shared<CodedLiveFeeds>();
  std::vector<std::string> events_;  // names of the non-print events taken so far
  std::unique_ptr<Server> server_;
  int mode_ = 0;
  std::shared_ptr<LoginGuard> loginGuard_;  // handed to the servers when set; otherwise each makes its own, with
                                            // kAmpleBudget
  std::filesystem::path languageFile_;      // the web interface's lang.ini; empty: English only

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientTls_{nullptr, &SSL_CTX_free};
};

}  // namespace kd
