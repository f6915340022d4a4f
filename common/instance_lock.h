#pragma once

class QLockFile;

namespace tivomer {

// Takes a program's one-instance lock for the rest of the process's life. True when another live
// process holds it. A dead holder's lock is taken over however old it is, and so is a lock file
// that names no holder at all, which a start leaves when it ends between making the file and
// writing it: kept, it would turn every later start away without a word.
bool lockHeldByAnotherInstance(QLockFile& lock);

} // namespace tivomer
