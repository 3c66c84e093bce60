// One server per working directory: two servers on one directory would write
// the same table and settings files. The first takes a lock on a file in the
// directory and holds it for the life of the process; the lock goes with the
// process, however it ends.
#pragma once

// The lock file, in the working directory; it holds the process id of the
// server that holds the lock.
extern const char* const directory_lock_file;

// Takes the lock on the current working directory. False when another
// process holds it; holder is then its process id as the file records it
// (0 when unknown). A directory where the file cannot be made at all is not
// refused here: the server reports what it cannot write as it goes.
bool lock_working_directory(int& holder);
// Records the calling process as the holder (after detaching, the daemon).
void record_directory_lock_holder();
