#pragma once

#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <span>

namespace kd {

// What another account on the PC puts in the place of a name a program is about to use.
enum class Planted { kNothing, kLink, kDanglingLink, kFifo, kHardLink };

// What another account plants where a program opens its file through the one door, each with the errno by
// which the door refuses it: a link, to a private file or to nothing, and a second link, where links are not
// followed; a FIFO everywhere.
struct DoorPlant {
  const char* name;
  Planted what;
  int refusal;
};
inline constexpr DoorPlant kDoorPlants[] = {
    {"a link to a private file", Planted::kLink, ELOOP},
    {"a dangling link", Planted::kDanglingLink, ELOOP},
    {"a hard link to a file outside", Planted::kHardLink, EMLINK},
    {"a FIFO", Planted::kFifo, EINVAL},
};
// Whether the door refuses `what` in a folder whose links it follows (no account but the owner and root may
// write it, so only they could have made the name, a second link as well) or in one whose links it does not.
constexpr bool DoorRefuses(Planted what, bool links_followed) { return !links_followed || what == Planted::kFifo; }

// Whether `what`, where the door takes it, leads to the file it was planted for: a link or a second link (a
// dangling link leads to none).
constexpr bool LeadsToTheTarget(Planted what) { return what == Planted::kLink || what == Planted::kHardLink; }

// Puts `what` at `name`, whose folder must exist: a link (to a folder as well) leads to `target`, a
// dangling one to a name beside `target` that does not exist, a hard link is a second name of the file
// `target` (on the same file system). Throws std::filesystem::filesystem_error.
void PlantName(const std::filesystem::path& name, Planted what, const std::filesystem::path& target);

// Runs `work` on a thread of its own and waits for it to end, for a generous minute. One still waiting then
// (an open of a planted FIFO) is let go by opening each of `fifos` for writing, which ends an open waiting on
// it, and joined; false then. For the tests that no planted FIFO holds a program up.
bool EndsWithoutWaitingOnFifos(const std::function<void()>& work, std::span<const std::filesystem::path> fifos);

// Opens each FIFO for writing and closes it again, which ends every open of it that is waiting for a writer.
void LetFifosGo(std::span<const std::filesystem::path> fifos);

// The process's umask for the scope; 000 is the one under which folders used to come out writable by all.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace kd
