#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "client/users/auth_info.h"
#include "client/users/password_text.h"
#include "foundation/glog.h"
#include "foundation/kdexception.h"
#include "foundation/registry.h"
#include "foundation/string_list.h"
#include "platform/registry/registry_store.h"

namespace kd {

// The user store's error; its code is 0.
class EKDAuth : public EKDException {
 public:
  explicit EKDAuth(std::string text) : EKDException(std::move(text), 0) {}
};

// The client's user accounts: one registry key per account below "<base key>\users\" of the local
// machine's tree, holding "pwd" (the stored password text) and "prm" (the level). Nothing is kept between
// calls, so a change through one store is seen by the next call of every other. The window and the
// server's connection threads call it at once: each registry operation runs whole under the store's lock,
// while password hashing and checking run outside it. Account names reach an account whatever their
// ASCII case, except in Authenticate, which takes the name only as the key is spelt.
// A missing users key is an empty store; a registry that cannot be read raises EKDAuth with its reason.
// Passwords and stored texts never reach the log.
class KDUsers {
 public:
  // The base key is the program's key followed by "Kaleidan"; the log may be null.
  KDUsers(RegistryStore& registry, std::string base_key, GLog* log = nullptr);
  KDUsers(const KDUsers&) = delete;
  KDUsers& operator=(const KDUsers&) = delete;

  // True when no account key exists; a broken account counts as one.
  bool IsEmpty() { return CountAccountKeys() == 0; }
  // Every account key, a broken one too.
  int CountAccountKeys();
  // True when an account key is spelt exactly `name`, as Authenticate takes it; a broken account counts.
  bool HasAccount(const std::string& name);
  // Checks a typed password (or, with `is_digest`, an exact stored text) against the account spelt
  // exactly as `credentials.name`. Granted: the record takes the stored name, text and level, and an
  // old or weaker stored text is replaced by the current form, and text_digest is that of the text the login was
  // granted on. Refused: the permission is left alone, and a
  // typed password took one check at the current cost whatever the name and its stored text (none, empty,
  // old, weaker, damaged). Either way the typed password is wiped from the record. EKDAuth when that
  // account cannot be read. A login that finds the text it verified renewed by another login meanwhile
  // checks the password against the store's text now, and is granted on that one. `lane`: who waits first
  // for a password check.
  bool Authenticate(AuthInfo& credentials, bool is_digest, CheckLane lane = CheckLane::kFirst);
  // EKDAuth "key: "<name>" not opened" when there is no such account.
  AuthInfo GetUser(const std::string& name);
  // The account spelt exactly `name` as a login now finds it, without its password: its name, level and
  // text_digest. Nothing when there is no such account or it is broken; EKDAuth when the store cannot be read.
  std::optional<AuthInfo> Standing(const std::string& name);
  // Moves whenever this store changes an account (saved, deleted, its password text renewed at a login): whoever
  // keeps what an account was need only look again when it moved.
  std::uint64_t Revision() const { return revision_.load(); }
  // Creates or replaces the account's key, text and level in one change. With `is_digest` the password is
  // stored as given, otherwise as a new password text. EKDAuth, nothing written, for a name the registry
  // cannot hold as one key (empty, with a backslash, longer than a key name may be).
  void SaveUser(const AuthInfo& account, bool is_digest);
  void DeleteUser(const std::string& name);
  // The readable accounts; a broken one is left out and named in the log.
  int GetCount();
  std::set<AuthInfo> GetUsers();

  const std::string& UsersKey() const { return users_key_; }

 private:
  class ScopedKey;

  // Opens the users key; false when it does not exist, EKDAuth when the registry cannot be read.
  bool OpenUsers(ScopedKey& key);
  // Every account key's name, none without a users key; EKDAuth when the registry cannot be read. The
  // caller holds mutex_.
  TStringList AccountKeyNames();
  AuthInfo ReadUser(const std::string& name);
  std::set<AuthInfo> LoadUsers();
  // Raises EKDAuth with the registry store's reason when it cannot be read.
  void CheckReadable();
  void Log(const std::string& text);

  const std::string users_key_;  // ends in a backslash
  RegistryStore& store_;
  GLog* const log_;
  std::mutex mutex_;  // guards registry_: one operation at a time
  GBRegistry registry_;
  std::atomic<std::uint64_t> revision_{1};
};

}  // namespace kd
