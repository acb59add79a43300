// Stands in for IsHungAppWindow: whether the launcher's window has stopped taking its messages
// for 5 s. Windows asks the system about the window. Linux has no such notion, so the UI thread
// reports what it does: a window "does not answer" while the UI thread is in no event wait
// (the idle wait, the wait while hidden, an error box) and has not taken its events for 5 s.
#pragma once

namespace larkmoor::os {

// UI thread: it has just taken the window's events (SDL_PumpEvents, SDL_PollEvent).
void NoteWindowEventsTaken();

// UI thread: it enters (true) or leaves (false) a wait in which its events are taken for it.
void NoteWindowEventWait(bool waiting);

// `window` is the platform's window (the HWND on Windows; on Linux any non-null value). False
// for a null window, and on Linux before the UI thread has first taken its events.
bool IsWindowHung(void* window);

}  // namespace larkmoor::os
