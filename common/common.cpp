// Shared services of both programs.
