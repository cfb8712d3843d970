// The request to end a program that runs until it is told to stop: an
// interrupt from the terminal (Ctrl+C) or a termination request.
#pragma once

namespace tolvar {

// Keeps the requests from interrupting this thread and every thread it
// starts afterwards, so that only waitForStopRequest takes them. Call it
// before any thread starts.
void holdStopRequests();
// Waits until a request arrives.
void waitForStopRequest();

}  // namespace tolvar
