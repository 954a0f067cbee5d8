/* SPDX-License-Identifier: MIT */
// Writing a file so that whoever reads its name sees either the file that was there before or
// the whole new one, never a part, and so that a save that reported success survives a crash
// of the machine.
#pragma once

#include <string>

namespace kestal::imagelib {

// Where the new contents wait until they are complete.
enum class Staging {
    // An unnamed file in the target's folder (O_TMPFILE): nothing is left behind when the
    // process dies while writing. Where the file system has no unnamed files, Named.
    Unnamed,
    // A hidden file with a name of its own in the target's folder, renamed over the target
    // when complete; a process killed while writing leaves it behind.
    Named,
};

// Writes the contents to fd from its start; false when they could not all be written.
using WriteContents = bool (*)(int fd, const void *context);

// Puts a new file at path (UTF-8) holding what write(fd, context) produces:
//  - the contents are written to a staging file in the same folder, flushed to the disk
//    (fsync), then moved over the target (rename), and the folder is flushed too, so the
//    new name survives a crash of the machine once this returns true;
//  - a regular file that is replaced hands on its permission bits (rwx for user, group and
//    others; set-id and sticky bits are not carried over) and, where the file system lets
//    this process, its owner and group; a new file gets the mode 0666 less the umask;
//  - on any failure the target is left as it was and nothing new stays in the folder.
// An unnamed staging file is linked in under a name made from the target's name
// (".<name>.kestal-part", or a hash of the name when that would be too long) just before the
// rename; a save to the same target finds and replaces one left there by a process that died
// between those two calls. Saves to one path that overlap in time leave one of them there,
// whole. Refuses a path whose last component is empty. Safe on any thread.
bool replaceFile(const std::string &path, WriteContents write, const void *context, Staging staging = Staging::Unnamed);

} // namespace kestal::imagelib
