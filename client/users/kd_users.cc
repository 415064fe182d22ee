#include "client/users/kd_users.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "client/users/password_text.h"
#include "foundation/class_library.h"
#include "foundation/conversions.h"
#include "foundation/string_list.h"

namespace kd {

namespace {

constexpr RegistryRoot kMachine = RegistryRoot::kLocalMachine;

std::string WithBackslash(std::string key) {
  if (key.empty() || key.back() != '\\') key += '\\';
  return key;
}

// A name as the store's messages show it: one typed into a window or a request may be of any length.
std::string Quoted(const std::string& text) { return "\"" + CutWithEllipsis(text, 64) + "\""; }

// A name that would address another key than one account below the users key.
bool NotOneKey(const std::string& name) { return name.empty() || name.find('\\') != std::string::npos; }

void Wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string TextDigest(const std::string& text) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
                 nullptr) != 1) {
    throw EKDAuth("no digest of a password text");
  }
  digest.resize(size);
  return digest;
}

}  // namespace

// One key opened for one operation; closed again on every path.
class KDUsers::ScopedKey {
 public:
  explicit ScopedKey(TRegistry& registry) : registry_(registry) { registry_.CloseKey(); }
  ~ScopedKey() { registry_.CloseKey(); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  bool Open(const std::string& path, bool create) { return registry_.OpenKey("\\" + path, create); }
  TRegistry& Get() { return registry_; }

 private:
  TRegistry& registry_;
};

KDUsers::KDUsers(RegistryStore& registry, std::string base_key, GLog* log)
    : users_key_(WithBackslash(std::move(base_key)) + "users\\"), store_(registry), log_(log), registry_(registry) {
  registry_.Get().SetRootKey(kMachine);
}

void KDUsers::Log(const std::string& text) {
  if (log_ != nullptr) log_->Write(text);
}

void KDUsers::CheckReadable() {
  // The registry object answers false for a store it cannot read; the store itself says why.
  try {
    store_.KeyExists(kMachine, "");
  } catch (const std::system_error& e) {
    throw EKDAuth(e.what());
  }
}

bool KDUsers::OpenUsers(ScopedKey& key) {
  if (key.Open(users_key_, false)) return true;
  CheckReadable();
  return false;
}

AuthInfo KDUsers::ReadUser(const std::string& name) {
  ScopedKey key(registry_.Get());
  if (NotOneKey(name) || !key.Open(users_key_ + name, false)) {
    CheckReadable();
    throw EKDAuth("key: " + Quoted(name) + " not opened");
  }
  try {
    const int permission = key.Get().ReadInteger("prm");
    return AuthInfo(name, key.Get().ReadString("pwd"), permission);
  } catch (const ERegistryException& e) {
    throw EKDAuth("user: " + Quoted(name) + ": " + e.Message());
  }
}

std::set<AuthInfo> KDUsers::LoadUsers() {
  std::set<AuthInfo> users;
  for (const std::string& name : AccountKeyNames()) {
    try {
      users.insert(ReadUser(name));
    } catch (const EKDAuth& e) {
      // One broken account must not hide the others (nor keep the settings window from deleting it).
      CheckReadable();
      Log("user account skipped: " + e.Message());
    }
  }
  return users;
}

TStringList KDUsers::AccountKeyNames() {
  TStringList names;
  ScopedKey key(registry_.Get());
  if (!OpenUsers(key)) return names;
  try {
    key.Get().GetKeyNames(names);
  } catch (const ERegistryException& e) {
    throw EKDAuth(e.Message());
  }
  return names;
}

int KDUsers::CountAccountKeys() {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(AccountKeyNames().size());
}

bool KDUsers::HasAccount(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  const TStringList names = AccountKeyNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool KDUsers::Authenticate(AuthInfo& credentials, bool is_digest, CheckLane lane) {
  std::optional<AuthInfo> account;
  try {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const std::string& name : AccountKeyNames()) {
      if (name == credentials.name) {
        account = ReadUser(name);
        break;
      }
    }
  } catch (...) {
    if (!is_digest) VerifyPassword(credentials.password, DummyPasswordText(), lane);
    Wipe(credentials.password);
    throw;
  }

  PasswordCheck check;
  if (is_digest) {
    check.match = account && !account->password.empty() && SameText(credentials.password, account->password);
  } else {
    if (account) check = VerifyPassword(credentials.password, account->password, lane);
    // Every refusal costs one check at the current cost, so the answer time tells neither which names
    // exist nor what kind of text an account holds.
    if (!check.match && !check.full_cost) VerifyPassword(credentials.password, DummyPasswordText(), lane);
  }
  if (check.malformed) {
    Log("user: " + Quoted(account->name) +
        ": the stored password text is damaged or asks for more than the allowed cost; it matches nothing");
  }
  if (!check.match) {
    Wipe(credentials.password);
    return false;
  }

  std::string stored = account->password;
  if (check.replace && !is_digest) {
    std::string now;  // the store's text when another login renewed it first
    try {
      std::string renewed = MakePasswordText(credentials.password);
      std::lock_guard<std::mutex> guard(mutex_);
      ScopedKey key(registry_.Get());
      // Only over the text just verified: a password changed meanwhile stays.
      if (key.Open(users_key_ + account->name, false)) {
        now = key.Get().ReadString("pwd");
        if (now == account->password) {
          key.Get().WriteValues({{"pwd", renewed}});
          ++revision_;
          stored = std::move(renewed);
          now.clear();
        }
      }
    } catch (const std::exception& e) {
      Log("user: " + Quoted(account->name) + ": the password text was not renewed: " + e.what());
    }
    // The login that lost the renewal to another is granted on what the store holds now, so its session
    // lasts; a password set meanwhile matches nothing here and ends it as a change does.
    if (!now.empty() && VerifyPassword(credentials.password, now, lane).match) stored = std::move(now);
    Wipe(now);
  }
  Wipe(credentials.password);
  credentials.name = account->name;
  credentials.text_digest = TextDigest(stored);
  credentials.password = std::move(stored);
  credentials.permission = account->permission;
  return true;
}

AuthInfo KDUsers::GetUser(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  return ReadUser(name);
}

std::optional<AuthInfo> KDUsers::Standing(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  AuthInfo account;
  try {
    account = ReadUser(name);
  } catch (const EKDAuth&) {
    // Gone or broken: no login finds it. A store that cannot be read raises.
    CheckReadable();
    return std::nullopt;
  }
  account.text_digest = TextDigest(account.password);
  Wipe(account.password);
  return account;
}

void KDUsers::SaveUser(const AuthInfo& account, bool is_digest) {
  if (account.name.empty()) throw EKDAuth("name is empty");
  // A backslash would split the name into nested keys that no listing reads back.
  if (account.name.find('\\') != std::string::npos) throw EKDAuth("name: " + Quoted(account.name) + " is not valid");
  std::string text;
  if (is_digest) {
    text = account.password;
  } else {
    try {
      text = MakePasswordText(account.password);
    } catch (const std::exception& e) {
      throw EKDAuth(e.what());
    }
  }
  std::lock_guard<std::mutex> guard(mutex_);
  registry_.Get().CloseKey();
  const std::string path = users_key_ + account.name;
  bool written = false;
  try {
    // Key, text and level in one change: no crash or failed write leaves an account with one value.
    written = store_.WriteValues(kMachine, path, {{"pwd", std::move(text)}, {"prm", account.permission}}, true);
  } catch (const std::system_error& e) {
    throw EKDAuth(e.what());
  }
  // The registry cannot hold every name (one longer than a key name may be, for one). The message names the
  // account, not where the registry keeps it.
  if (!written) throw EKDAuth("key: " + Quoted(account.name) + " not opened");
  ++revision_;
}

void KDUsers::DeleteUser(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  ScopedKey key(registry_.Get());
  // An empty name would be the users key itself.
  if (NotOneKey(name) || !OpenUsers(key) || !key.Get().DeleteKey(name)) {
    CheckReadable();
    throw EKDAuth("user: " + Quoted(name) + " not deleted");
  }
  ++revision_;
}

int KDUsers::GetCount() {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int>(LoadUsers().size());
}

std::set<AuthInfo> KDUsers::GetUsers() {
  std::lock_guard<std::mutex> guard(mutex_);
  return LoadUsers();
}

}  // namespace kd
