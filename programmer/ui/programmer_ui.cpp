// The programmer's Qt dialogs.
