/*
 * Finds out whether an account other than the program's own and root could redirect a folder's
 * path, and opens the folder without being redirected itself. WalkToFolder keeps a queue of names
 * still to walk and a chain of descriptors already reached, and resolves links itself by putting
 * their targets back into the queue. The first place where another account could interfere is kept
 * in the walk's result, and from then on a link ends the walk. RootRefusal adds a check of the
 * final folder and turns the finding into one line of text.
 */
#include "platform/drives/path_changer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fd/make_folders.h"

namespace kd {

namespace {

constexpr int kMostLinks = 40;  // the system's own limit on links in one path

bool TrustedOwner(uid_t owner, uid_t self) { return owner == self || owner == 0; }

// The names of `path` in front of those still to walk.
void PutInFront(const std::filesystem::path& path, std::deque<std::string>& names) {
  // Relative to the root, so a link's absolute target adds only its names; with "c" still to walk,
  // a target "../x" leaves "..", "x", "c".
  std::vector<std::string> parts;
  for (const std::filesystem::path& name : path.relative_path()) parts.push_back(name.string());
  names.insert(names.begin(), parts.begin(), parts.end());
}

// A folder reached on the walk, never through a link another account could have laid.
struct Reached {
  UniqueFd fd;  // O_PATH: only searched, so a folder its walker may not read is passed too
  struct stat info {};
  std::filesystem::path path;
};

bool OpenReached(int parent, const char* name, const std::filesystem::path& path, Reached& reached) {
  reached.fd = UniqueFd(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (reached.fd.get() < 0 || ::fstat(reached.fd.get(), &reached.info) != 0) return false;
  reached.path = path;
  return true;
}

// The walk's end at `stop` with `error`.
FolderWalk&& Stopped(FolderWalk& walk, const std::filesystem::path& stop, int error) {
  // A changer already found stays in the walk, so callers learn of it even when the folder is
  // missing.
  walk.stop = stop;
  walk.error = error;
  return std::move(walk);
}

std::string RunInstead(const std::optional<uid_t>& owner) {
  std::string text = "; run them as the account of their own that the README sets up (\"Running the client\")";
  // Root is not suggested as the account to run as, since this text belongs to a refusal made
  // because of running as root.
  if (owner && *owner != 0) text += ", or as " + OwnerText(*owner) + ", its owner";
  return text;
}

}  // namespace

FolderWalk WalkToFolder(const std::filesystem::path& folder, uid_t self) {
  FolderWalk walk;
  std::error_code failure;
  // Makes the path absolute without resolving links or "..", which are left for the walk to judge.
  const std::filesystem::path absolute = std::filesystem::absolute(folder, failure);
  if (failure) return Stopped(walk, folder, failure.value());
  std::deque<std::string> names;
  PutInFront(absolute, names);
  // The chain of folders reached, "/" first: ".." leaves the last one, as the system's own walk does.
  std::vector<Reached> chain(1);
  if (!OpenReached(AT_FDCWD, "/", "/", chain[0])) return Stopped(walk, "/", errno);
  int links = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // At "/" a ".." stays there; elsewhere it returns to the parent actually reached, even after
      // a link. A changer already found is not cleared.
      if (chain.size() > 1) chain.pop_back();
      continue;
    }
    const Reached& at = chain.back();
    const std::filesystem::path next = at.path / name;
    // In a sticky folder others may write, only a name's owner (and the folder's, and root) may move it.
    bool sticky_open = false;
    // Each folder is judged when a name is looked up in it: for /srv/x that is "/" and "/srv", but
    // not x itself.
    if (!walk.changer) {
      if (const std::optional<OtherWriter> who = AnotherAccountWriting(at.info, at.fd.get(), self)) {
        // The owner of a sticky folder can still move what lies in it, so the sticky bit excuses
        // only other kinds of writer.
        if (who->kind != OtherWriter::Kind::kOwner && (at.info.st_mode & S_ISVTX) != 0) {
          sticky_open = true;
        } else {
          walk.changer = PathChanger{at.path, *who};
        }
      }
    }
    struct stat info {};
    if (::fstatat(at.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Stopped(walk, next, errno);
    const auto owned_by_another = [&](const struct stat& seen) {
      if (!walk.changer && (sticky_open || S_ISLNK(seen.st_mode)) && !TrustedOwner(seen.st_uid, self)) {
        walk.changer = PathChanger{next, OtherWriter{OtherWriter::Kind::kOwner, seen.st_uid}};
      }
    };
    owned_by_another(info);
    if (S_ISLNK(info.st_mode)) {
      // Tested before the target is read, so a link that is itself the changer is refused too. The
      // count runs over the whole walk, nested links included.
      if (walk.changer || ++links > kMostLinks) return Stopped(walk, next, ELOOP);
      char target[PATH_MAX];
      const ssize_t length = ::readlinkat(at.fd.get(), name.c_str(), target, sizeof target);
      // A target that fills the buffer may have been cut short, so it is refused rather than
      // followed.
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return Stopped(walk, next, ELOOP);
      const std::filesystem::path leads(std::string(target, static_cast<std::size_t>(length)));
      PutInFront(leads, names);
      // A relative target continues from the folder holding the link, so the chain stays as it is.
      // This ends the use of the reference into the chain.
      if (leads.is_absolute()) chain.resize(1);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) return Stopped(walk, next, ENOTDIR);
    Reached reached;
    // A name swapped for a link since it was looked at is refused by O_NOFOLLOW; what was opened is judged.
    if (!OpenReached(at.fd.get(), name.c_str(), next, reached)) return Stopped(walk, next, errno);
    owned_by_another(reached.info);
    chain.push_back(std::move(reached));
  }
  // An O_PATH descriptor cannot list a folder; opening "." through it gives a readable one for the
  // same folder without walking the path again.
  walk.folder = UniqueFd(::openat(chain.back().fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (walk.folder.get() < 0) return Stopped(walk, chain.back().path, errno);
  return walk;
}

std::optional<PathChanger> FindPathChanger(const std::filesystem::path& folder, uid_t self) {
  return WalkToFolder(folder, self).changer;
}

std::string PathChangerText(const PathChanger& changer) {
  const std::string place = changer.place.string();
  // The id is an account for the owner and ACL user kinds, and a group for the group kinds.
  switch (changer.who.kind) {
    case OtherWriter::Kind::kOwner:
      return place + " belongs to " + OwnerText(changer.who.id);
    case OtherWriter::Kind::kGroup:
      return "the group " + GroupText(changer.who.id) + " may write " + place;
    case OtherWriter::Kind::kOthers:
      return "every account may write " + place;
    case OtherWriter::Kind::kAclUser:
      return "an ACL lets " + OwnerText(changer.who.id) + " write " + place;
    case OtherWriter::Kind::kAclGroup:
      return "an ACL lets the group " + GroupText(changer.who.id) + " write " + place;
    case OtherWriter::Kind::kUnreadAcl:
      return place + " has an ACL that cannot be read";
  }
  return place;
}

std::optional<std::string> RootRefusal(const FolderWalk& walk, const std::filesystem::path& folder,
                                       std::string_view what) {
  std::optional<PathChanger> changer = walk.changer;
  std::optional<uid_t> owner;
  // Without an opened folder only the path's changer counts, so a missing folder that only root
  // could make is not refused.
  if (walk.folder.get() >= 0) {
    struct stat info {};
    if (::fstat(walk.folder.get(), &info) == 0) owner = info.st_uid;
    if (!changer) {
      if (const std::optional<OtherWriter> who = AnotherAccountWriting(walk.folder.get(), 0)) {
        // A trailing slash leaves no file name, so "/srv/usb/" is named as "/srv/usb".
        changer = PathChanger{folder.has_filename() ? folder : folder.parent_path(), *who};
      }
    }
  }
  if (!changer) return std::nullopt;
  return "as root the programs refuse " + std::string(what) + " " + folder.string() + ": " + PathChangerText(*changer) +
         RunInstead(owner);
}

std::optional<std::string> RootRefusal(const std::filesystem::path& folder, std::string_view what, uid_t self) {
  if (self != 0) return std::nullopt;
  return RootRefusal(WalkToFolder(folder, 0), folder, what);
}

}  // namespace kd
