// The simulated adapter.
