#pragma once

#include <sys/types.h>

namespace kd {

// Whether an account other than `self` may make, rename or remove names in the open folder `folder`, so that
// what `self` then opens there by name may be another account's choice: its owner may (and may change its
// mode); every account may where others may write, sticky bit or not (new names are theirs); the members of
// its group may where the group may write (the accounts whose primary group it is and those it lists); and an
// access ACL whose mask lets a class write may give any account that right. A folder that cannot be looked at
// counts as one another account may write.
bool AnotherAccountMayWrite(int folder, uid_t self);

// Whether an account other than `self` belongs to `group`: by its primary group or as a listed member. An
// answer the account databases cannot give (too many entries to look through) is yes.
bool GroupHasMemberBesides(gid_t group, uid_t self);

}  // namespace kd
