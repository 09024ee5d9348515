#pragma once

#include <chrono>
#include <filesystem>

namespace anvilo::test {

// True when the process has ended: it is gone, or only its zombie is left
// (an orphan's zombie may wait a while for the init process to reap it).
bool processEnded(int pid);

// Waits until the process has ended, at most `limit`; true when it has. A
// signal just sent takes a moment to land, so tests wait rather than look once.
bool waitForProcessEnd(int pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The process id a test script wrote into the file ("echo $! > file"); waits
// up to ten seconds for the file to appear. -1 when it does not.
int readPidFile(const std::filesystem::path& file);

// Kills a process a test started and may have left behind; no-op for -1.
void killLeftover(int pid);

}  // namespace anvilo::test
