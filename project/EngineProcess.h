#pragma once

// The embedded engine's part in the life of this process.
//
// Every process runs the engine with a lock directory of its own. The engine keeps
// process-shared mutexes in that directory; a process killed inside the engine can die
// holding one, and every other process mapping the same directory would then wait on
// it for ever. A private directory confines that to the process that died. The project
// file itself stays protected: a second process is refused by the lock on the file,
// whatever its lock directory.
//
// The end of the process is bounded: the engine's shutdown gets a few seconds, and a
// shutdown that does not finish is logged and the process ends all the same.

#include <chrono>

namespace qelfb {

// Makes the private lock directory (removing those left by processes that died), points
// the engine at it, and arranges for its removal at exit. Master() calls it once, before
// the first engine call; calling it again does nothing.
void PrepareEngineProcess();

// Called after the engine has been used: from then on the end of the process runs a
// bounded engine shutdown (at exit, unless ShutdownEngine was called before).
void NoteEngineInUse();

// Shuts the engine down, waiting at most `limit`. True when it finished (or there was
// nothing to shut down); false when it did not finish in time, which is logged: the
// caller should then end the process at once (_exit), since the engine's own exit
// handlers would wait on the same thing. The engine cannot be used afterwards.
bool ShutdownEngine(std::chrono::milliseconds limit = std::chrono::seconds(5));

// While set, the engine leaves its connections alone on SIGINT and SIGTERM: the program
// handles those signals itself and ends in its own order.
void SetProgramOwnsSignals(bool owns);

// Ends the process at once with `status`, after removing the lock directory. For the
// cases where an orderly end is known to hang.
[[noreturn]] void EndProcessNow(int status);

} // namespace qelfb
