// A request to stop from outside (SIGINT, SIGTERM, SIGHUP; Ctrl-C and
// Ctrl-Break on Windows) turned into a flag that scan looks at between two
// lines, so that it stops with whole lines and a summary instead of dying
// in the middle of a write.
#pragma once

// Catches the signals from here on, until ReleaseStopSignals.
void CatchStopSignals();

// Puts back what was there before CatchStopSignals.
void ReleaseStopSignals();

// 0 while no stop was asked; else the exit code it asks for: 128 plus the
// signal's number (130 for Ctrl-C and Ctrl-Break).
int StopRequested();
