// The adapter driver library.
