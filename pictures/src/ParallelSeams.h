#pragma once

// For tests: a system that starts only so many threads more, as under a low `ulimit -u`.

// After `startable` more threads, every thread that the program tries to start fails as
// std::thread fails when the system refuses one; a negative count lifts the limit (the default).
void LimitThreadStarts(int startable);

// The helper threads (StartHelpers) at work at once: the most since the count was started
// again, which starts it from those at work now.
void StartCountingHelpers();
int MostHelpersAtWork();
